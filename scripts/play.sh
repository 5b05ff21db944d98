#!/usr/bin/env bash
# Installs what the build needs, builds the game program and the sample game, and runs the game
# on it (from the sample's game folder in the build tree, where vtrl finds its data).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTRL_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target sample_game
cd "$build/sample-game"
exec ./vtrl "$@"
