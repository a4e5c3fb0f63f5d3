#!/usr/bin/env bash
# Installs, with apt-get, whatever the build needs and this machine lacks.
set -euo pipefail

# clang and its runtime (libFuzzer, sanitizers) build the fuzzing harnesses; Highway chooses the
# vector instructions at run time; Ceres, Eigen and nlohmann-json serve the fit, toml++ reads its
# plans; the Python packages build and test the tavo module (xarray and netCDF4 for its labelled
# results, nbclient and ipykernel run the example notebooks, scipy checks the joint fits).
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libhwy-dev
  clang clang-format libclang-rt-14-dev libceres-dev libtomlplusplus-dev libeigen3-dev
  nlohmann-json3-dev python3-dev
  python3-pybind11 pybind11-dev python3-numpy python3-matplotlib python3-pytest
  python3-distributed python3-pandas python3-xarray python3-netcdf4 python3-nbclient
  python3-ipykernel python3-scipy)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
