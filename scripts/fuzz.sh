#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each over its seeds (written by the tools at build time), its regression
# inputs (fuzz/regressions/<target>/) and the corpus it has grown so far. Any finding fails.
#
#   scripts/fuzz.sh --short            what CI runs: every target for 20 s, four at a time, from
#                                      a fresh corpus
#   scripts/fuzz.sh [--time S] [T...]  by hand: the targets T (all when none) for S seconds each
#                                      (default 600), one after the other, growing the corpus
#                                      in build-fuzz/fuzz-corpus/<target>/
#
# A finding leaves the input in build-fuzz/fuzz-findings/; run the target on that file to see it
# again (VTRL_FUZZ_LOG=1 shows the log lines of each input), and keep it under
# fuzz/regressions/<target>/ once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

short=0
seconds=600
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1; seconds=20; shift ;;
    --time) seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=${FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DVTRL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${launcher[@]}" > /dev/null
fi
cmake --build "$build" -j"$(nproc)" --target fuzz > "$build/fuzz-build.log" 2>&1 || {
  tail -40 "$build/fuzz-build.log"
  echo "fuzz build failed (full log: $build/fuzz-build.log)"
  exit 1
}

if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

findings="$build/fuzz-findings"
mkdir -p "$findings"
# Leaks are findings too; a run that stops on one keeps its input like any other.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local target=$1 corpus=$2
  local program="$build/fuzz/fuzz_$target"
  [ -x "$program" ] || { echo "no fuzz target $target"; return 1; }
  mkdir -p "$corpus"
  local inputs=("$corpus" "$build/fuzz-seeds/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  # An input that takes 10 s is a hang; 2 GB of memory is a runaway allocation.
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "${inputs[@]}" > "$build/fuzz-$target.log" 2>&1
}

report() {
  local target=$1 status=$2
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$target.log" | grep -o '[0-9]*$' || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: no finding in ${runs:-?} runs"
  else
    echo "fuzz $target: FINDING (log: $build/fuzz-$target.log)"
    grep -E 'ERROR|runtime error|fuzz:|SUMMARY|Test unit written' "$build/fuzz-$target.log" | head -8
  fi
}

failed=0
if [ "$short" -eq 1 ]; then
  # CI: a corpus of this run only, so that every run starts from the seeds and regressions.
  rm -rf "$build/fuzz-corpus-short"
  for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || true; done
    (
      status=0
      run "$target" "$build/fuzz-corpus-short/$target" || status=$?
      echo "$status" > "$build/fuzz-$target.status"
    ) &
  done
  wait
  for target in "${targets[@]}"; do
    status=$(cat "$build/fuzz-$target.status" 2> /dev/null || echo 1)
    report "$target" "$status"
    [ "$status" -eq 0 ] || failed=1
  done
else
  for target in "${targets[@]}"; do
    status=0
    run "$target" "$build/fuzz-corpus/$target" || status=$?
    report "$target" "$status"
    [ "$status" -eq 0 ] || failed=1
  done
fi
exit $failed
