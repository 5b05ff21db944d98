#!/usr/bin/env bash
# Builds the game program and runs it from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTRL_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target vtrl
cd "$build"
exec ./vtrl "$@"
