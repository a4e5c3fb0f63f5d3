#!/usr/bin/env bash
# Fails when a source file includes a file of a higher layer. The layers, from the ground up:
# deck, model, laplace, inversion, solve, output, fit, the pipeline every front end takes, and the
# front ends on it: the application (dialogue, command line) and the Python module.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(deck model laplace inversion solve output fit pipeline app python)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}

status=0
while IFS= read -r file; do
  if [[ $file == python/* ]]; then own=$(rank python); else own=$(rank "$(echo "$file" | cut -d/ -f2)"); fi
  while IFS= read -r included; do
    other=$(rank "${included%%/*}")
    if ((other > own)); then
      echo "$file includes $included, a higher layer"
      status=1
    fi
  done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
done < <(find src python -name '*.h' -o -name '*.cpp' 2>/dev/null | grep -v '^src/main.cpp$')
exit $status
