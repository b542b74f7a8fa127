#!/usr/bin/env bash
# Installs what is missing, builds the library and its tests, and runs them with ctest.
#   bash scripts/test.sh              plain build, in build/
#   bash scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#   bash scripts/test.sh --portable   the portable kernels only (never AVX2), in build-portable/
# Tests are switched on whatever the build directory held before (the demo configures build/ without them),
# and a run in which no test runs fails. JOBS=N limits the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh libgtest-dev pkg-config
jobs="${JOBS:-$(nproc)}"
buildDir=build
extra=(-DCMAKE_BUILD_TYPE=Release -DTALVOR_SANITIZE=OFF -DTALVOR_PORTABLE_KERNELS=OFF)
case "${1:-}" in
  "") ;;
  --sanitize)
    buildDir=build-asan
    extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOR_SANITIZE=ON -DTALVOR_PORTABLE_KERNELS=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --portable)
    buildDir=build-portable
    extra=(-DCMAKE_BUILD_TYPE=Release -DTALVOR_SANITIZE=OFF -DTALVOR_PORTABLE_KERNELS=ON)
    ;;
  *)
    echo "usage: bash scripts/test.sh [--sanitize | --portable]" >&2
    exit 2
    ;;
esac
cmake -S . -B "$buildDir" "${extra[@]}" -DTALVOR_BUILD_TESTS=ON -DTALVOR_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$buildDir" -j"$jobs"
cd "$buildDir"
ctest --output-on-failure --no-tests=error -j"$jobs"
