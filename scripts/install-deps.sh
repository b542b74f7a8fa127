#!/usr/bin/env bash
# Installs the Debian packages that are missing: those every build needs (compiler, CMake, Eigen) and the
# extra ones named as arguments.
#
#   bash scripts/install-deps.sh                          the library and the example host
#   bash scripts/install-deps.sh libgtest-dev pkg-config  ... and what the tests need
set -euo pipefail
packages=(g++ cmake make libeigen3-dev "$@")
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
