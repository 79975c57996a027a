#!/bin/sh
# Runs fuzz targets of a fuzz build tree and reports the executions and
# findings. Two ways:
#   run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]
#     each target for SECONDS, from the generated seeds, the kept regression
#     inputs and the corpus that earlier runs grew (make fuzz);
#   run-fuzzers.sh --runs RUNS BUILD_DIR [TARGET...]
#     each target for exactly RUNS executions with a fixed seed, from the seeds
#     and the kept inputs only, so that a run finds the same as the last one
#     for the same code (make test, with the runs of targets.txt).
# Without TARGETs: every target that targets.txt names.
# A finding is kept under BUILD_DIR/findings (with --runs: under
# BUILD_DIR/findings-test, emptied first, so that only this run's findings
# count) and makes the script fail; turn it into a regression input under
# fuzz/regressions/TARGET once it is fixed.
set -u
runs=""
if [ "$1" = "--runs" ]; then
  runs=$2
  shift 2
fi
# Full paths: the targets work inside a sandbox folder of their own.
build=$(cd "$1" && pwd)
shift
seconds=""
if [ -z "$runs" ]; then
  seconds=$1
  shift
fi
source_dir=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- $(cut -d' ' -f1 "$source_dir/targets.txt")
"$build/bin/korvane-fuzz-seeds" "$build/fuzz-seeds" || exit 1
status=0
for target in "$@"; do
  if [ -n "$runs" ]; then
    findings="$build/findings-test/$target"
    rm -rf "$findings"
  else
    findings="$build/findings/$target"
  fi
  mkdir -p "$findings"
  log="$build/fuzz-$target.log"
  # Kept regression inputs, when the target has any.
  regressions=""
  [ -d "$source_dir/regressions/$target" ] && regressions="$source_dir/regressions/$target"
  if [ -n "$runs" ]; then
    # A fresh corpus each time: what earlier runs grew would change the path.
    # Values that the code compares (inode numbers among them) differ from run
    # to run; mutations drawn from them would too, so they are left out here.
    corpus=$(mktemp -d)
    "$build/bin/${target}_fuzzer" -runs="$runs" -seed=1 -use_cmp=0 -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" "$corpus" "$build/fuzz-seeds/$target" $regressions > "$log" 2>&1
    result=$?
    rm -rf "$corpus"
    span="with seed 1"
  else
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" "$corpus" "$build/fuzz-seeds/$target" $regressions > "$log" 2>&1
    result=$?
    span="in ${seconds}s"
  fi
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$findings" -type f | wc -l)
  echo "fuzz $target: ${executed:-?} executions $span, $found finding(s)"
  if [ "$result" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -E 'fuzz finding|ERROR|SUMMARY|Test unit written' "$log" | head -n 5
  fi
done
exit $status
