#!/usr/bin/env bash
# Installs what is missing, builds the library and its tests, and runs them with ctest.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
buildDir=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  buildDir=build-asan
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOR_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  extra=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S . -B "$buildDir" "${extra[@]}" >/dev/null
cmake --build "$buildDir" -j"$(nproc)"
cd "$buildDir"
ctest --output-on-failure -j"$(nproc)"
