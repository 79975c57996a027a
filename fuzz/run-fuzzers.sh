#!/bin/sh
# Runs fuzz targets of a fuzz build tree for a while each and reports the
# executions and findings:  run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]
# Each target starts from the generated seeds, the kept regression inputs and
# the corpus that earlier runs grew. A finding is kept under BUILD_DIR/findings
# and makes the script fail; turn it into a regression input under
# fuzz/regressions/TARGET once it is fixed.
set -u
build=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- book_image book_block package script_reader
"$build/bin/korvane-fuzz-seeds" "$build/fuzz-seeds" || exit 1
status=0
for target in "$@"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="$build/fuzz-$target.log"
  # Kept regression inputs, when the target has any.
  regressions=""
  [ -d "$source_dir/regressions/$target" ] && regressions="$source_dir/regressions/$target"
  "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" "$corpus" "$build/fuzz-seeds/$target" $regressions \
    > "$log" 2>&1
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$findings" -type f | wc -l)
  echo "fuzz $target: ${runs:-?} executions in ${seconds}s, $found finding(s)"
  if [ "$result" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 5
  fi
done
exit $status
