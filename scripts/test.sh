#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors) and runs
# the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
# The layers first: a forbidden include fails here, before the long build.
python3 scripts/check-layers.py
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -DVTRL_SANITIZE=ON -DVTRL_BENCH=ON -DVTRL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
# The real-window tests need an X display; without one the tests run inside a virtual X server
# (every other test installs the headless backend and never touches it).
display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
  display=(xvfb-run -a -s "-screen 0 1024x768x24")
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Everything but the real-window tests runs in parallel; the real-window tests then run one at a
# time, so that a machine busy with the rest cannot starve the X server. They wait for their
# windows to be mapped and drawn themselves.
ctest --output-on-failure -j"$(nproc)" -E 'Xvfb'
"${display[@]}" ctest --output-on-failure -j1 -R 'Xvfb'
# Every file reader fuzzed for a short while over its seeds and the inputs that once failed
# (a clang build of its own in build-fuzz/; about a minute and a half with the build).
cd ..
bash scripts/fuzz.sh --short
