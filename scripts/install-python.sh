#!/usr/bin/env bash
# Makes `import tavo` work for Debian's /usr/bin/python3: writes a tavo.pth file, naming the
# package assembled in a build tree, into its site directory (the system-wide one for root, the
# user's own otherwise). Works offline. Usage: scripts/install-python.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
package_root="$(pwd)/${build_dir}/python"
python=/usr/bin/python3
if [[ ! -f "${package_root}/tavo/__init__.py" ]]; then
  echo "install-python: ${package_root}/tavo is not built (cmake --build ... --target tavo_python)" >&2
  exit 1
fi

if [[ $(id -u) -eq 0 ]]; then
  site=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
else
  site=$("$python" -m site --user-site)
fi
mkdir -p "$site"
echo "$package_root" > "$site/tavo.pth"

# Check from elsewhere, without this shell's PYTHONPATH.
(cd / && env -u PYTHONPATH "$python" -c 'import tavo') ||
  { echo "install-python: $site/tavo.pth written, but import tavo fails" >&2; exit 1; }
echo "Python: import tavo with $python (package in ${build_dir}/python, listed in $site/tavo.pth)"
