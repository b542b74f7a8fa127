#!/usr/bin/env bash
# Installs what is missing, builds the library and runs talvor-detect on its built-in sample plate.
# Arguments go to talvor-detect (see `talvor-detect --help`); JOBS=N limits the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALVOR_BUILD_TESTS=OFF -DTALVOR_BUILD_EXAMPLES=ON >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target talvor-detect
./build/examples/talvor-detect "$@"
