#!/usr/bin/env bash
# Extra CI: the tests under ThreadSanitizer, the tests through the plain one-point kernels, the libFuzzer targets for a bounded time (with clang), and
# one short run of the benchmarks. Exits non-zero on any failure. About 10 minutes on 8 cores.
#
#   bash scripts/ci-extra.sh            all three parts
#   FUZZ_SECONDS=300 bash scripts/ci-extra.sh   fuzz the detection target longer (default 90 s)
#   JOBS=8 bash scripts/ci-extra.sh             at most 8 parallel jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
fuzzSeconds="${FUZZ_SECONDS:-90}"
gridFuzzSeconds="${GRID_FUZZ_SECONDS:-30}"

# Debian packages beyond the ones of the main build: the test and benchmark libraries, clang and its sanitizer
# and libFuzzer runtimes.
bash scripts/install-deps.sh libgtest-dev libbenchmark-dev pkg-config clang libclang-rt-14-dev

echo "=== ThreadSanitizer: build and run the tests (build-robust-tsan) ==="
cmake -S . -B build-robust-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOR_TSAN=ON >/dev/null
cmake --build build-robust-tsan -j"$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# ThreadSanitizer cannot map its shadow memory under the kernel's widest address randomisation; run
# without randomisation where setarch allows it.
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
(cd build-robust-tsan && "${runner[@]}" ctest --output-on-failure -j"$jobs")
unset TSAN_OPTIONS

echo "=== Plain one-point kernels: build and run the tests without vector lanes (build-nolanes) ==="
cmake -S . -B build-nolanes -DCMAKE_BUILD_TYPE=Release -DTALVOR_PORTABLE_KERNELS=ON -DTALVOR_NO_LANES=ON >/dev/null
cmake --build build-nolanes -j"$jobs"
(cd build-nolanes && ctest --output-on-failure --no-tests=error -j"$jobs")

echo "=== Fuzzing: build with clang (build-fuzz) ==="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOR_BUILD_FUZZ=ON \
  -DTALVOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_detect fuzz_grid_file
fuzzBin=build-fuzz/tests/fuzz
artifacts=build-fuzz/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts" build-fuzz/corpus/detect build-fuzz/corpus/grid_file
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Every stored input first: the seed corpus and every input that ever failed.
replay() {
  local target="$1"; shift
  local files=()
  for dir in "$@"; do
    for f in "$dir"/*; do [ -f "$f" ] && files+=("$f"); done
  done
  [ ${#files[@]} -eq 0 ] || "$fuzzBin/$target" -runs=1 "${files[@]}" >/dev/null 2>"$artifacts/$target-replay.log" \
    || { cat "$artifacts/$target-replay.log"; echo "stored input fails in $target"; exit 1; }
}
replay fuzz_detect tests/fuzz/corpus/detect tests/fuzz/regressions/detect
replay fuzz_grid_file tests/fuzz/corpus/grid_file tests/fuzz/regressions/grid_file

# Then bounded fuzzing from the seeds; new inputs go to the build's own corpus, crashes to artifacts/.
# The detection target is slow per input (plane segmentation scans the grid 500 times), so it runs in
# several worker processes.
fuzz() {
  local target="$1" seconds="$2" workers="$3" seeds="$4" corpus="$5"
  echo "--- $target for ${seconds}s ---"
  local fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers")
  "$fuzzBin/$target" "${fork[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$artifacts/$target-" "$corpus" "$seeds" >"$artifacts/$target.log" 2>&1 \
    || { tail -60 "$artifacts/$target.log"; echo "$target found a failure; input saved under $artifacts"; exit 1; }
  if compgen -G "$artifacts/$target-*-*" >/dev/null; then
    tail -60 "$artifacts/$target.log"; echo "$target left failing inputs:"; ls "$artifacts/$target-"*-*; exit 1
  fi
  grep -E "^(Done|#[0-9]+: cov)" "$artifacts/$target.log" | tail -1
}
fuzzWorkers=$(( jobs >= 8 ? 4 : (jobs + 1) / 2 ))
fuzz fuzz_detect "$fuzzSeconds" "$fuzzWorkers" tests/fuzz/corpus/detect build-fuzz/corpus/detect
fuzz fuzz_grid_file "$gridFuzzSeconds" 1 tests/fuzz/corpus/grid_file build-fuzz/corpus/grid_file
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "=== Benchmarks: build and run once with a short minimum time (build-bench) ==="
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTALVOR_BUILD_BENCH=ON -DTALVOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$jobs" --target talvor_bench talvor-make-grid
build-bench/bench/talvor_bench --benchmark_min_time=0.01
# The comparison with PCL's plane segmentation exists only where Debian's libpcl-dev is installed.
if grep -q '^TALVOR_PCL_SEGMENTATION_LIB:FILEPATH=/' build-bench/CMakeCache.txt; then
  cmake --build build-bench -j"$jobs" --target talvor_pcl_compare
  build-bench/bench/talvor_pcl_compare 2048 1
else
  echo "PCL not installed: plane-search comparison skipped"
fi

echo "=== ci-extra: all green ==="
