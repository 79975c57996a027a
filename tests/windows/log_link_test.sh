#!/bin/sh
# The support log under Wine is never written through a link. korvane-pack.exe
# apply --log: a log name that is a symbolic link (to a file elsewhere, or to
# nowhere) or a hard link to a file elsewhere is refused; the package applies
# all the same, with a warning, and the file elsewhere stays as it was; a log
# of its own is written. KorvaneUpdate.exe /S beside a KorvaneUpdate.log that
# is such a link: the file elsewhere stays as it was, the run goes on and logs
# into %TEMP%.
#   log_link_test.sh WORK PACK_EXE NATIVE_KORVANE_PACK UPDATER_EXE
set -e
work=$1
exe=$2
pack=$3
updater=$4
. "$(dirname "$0")/wine_env.sh"
use_wine64 "$work/prefix"

dir="$work/log-link"
rm -rf "$dir"
mkdir -p "$dir/elsewhere" "$dir/logs"
"$pack" gen demo --seed 11 --dir "$dir/pristine" -o "$dir/upda.dat"
cp -r "$dir/pristine" "$dir/expected"
"$pack" apply --dir "$dir/expected" "$dir/upda.dat" > /dev/null
# A file elsewhere for each link, so that each link alone is what is refused.
head -c 2097152 /dev/zero | tr '\0' 's' > "$dir/kept.copy"
for name in symbolic hard; do cp "$dir/kept.copy" "$dir/elsewhere/$name.txt"; done
ln -s ../elsewhere/symbolic.txt "$dir/logs/symbolic.log"
ln "$dir/elsewhere/hard.txt" "$dir/logs/hard.log"
ln -s ../elsewhere/made.log "$dir/logs/nowhere.log"

for name in symbolic hard nowhere; do
  install="$dir/install-$name"
  rm -rf "$install"
  cp -r "$dir/pristine" "$install"
  if ! "$wine" "$exe" apply --log "$(winpath "$dir/logs/$name.log")" --dir "$(winpath "$install")" \
    "$(winpath "$dir/upda.dat")" > "$dir/$name.txt" 2>&1; then
    echo "korvane-pack.exe apply --log through a $name link failed:"; cat "$dir/$name.txt"; exit 1
  fi
  grep -q "warning: apply: cannot write the log" "$dir/$name.txt" || {
    echo "korvane-pack.exe wrote no warning for a log through a $name link:"; cat "$dir/$name.txt"; exit 1; }
  diff -r "$dir/expected" "$install" > /dev/null || { echo "the apply with a $name link as its log left other files"; exit 1; }
  for kept in symbolic hard; do
    cmp -s "$dir/elsewhere/$kept.txt" "$dir/kept.copy" || { echo "the log was written through a $name link"; exit 1; }
  done
  [ ! -e "$dir/elsewhere/made.log" ] || { echo "the log made a file through a $name link"; exit 1; }
done
echo "korvane-pack.exe writes no log through a symbolic link, a hard link or a link to nowhere"

# A log of its own, some 4 MB of earlier runs: cut down to its bound (through
# the open handle) and written.
install="$dir/install-own"
cp -r "$dir/pristine" "$install"
line=$(head -c 1000 /dev/zero | tr '\0' 'x')
awk -v line="$line" 'BEGIN { for (run = 0; run < 400; ++run) { printf "==== run %d\r\n", run; for (i = 0; i < 10; ++i) printf "%s\r\n", line } }' \
  > "$dir/logs/own.log"
"$wine" "$exe" apply --log "$(winpath "$dir/logs/own.log")" --dir "$(winpath "$install")" "$(winpath "$dir/upda.dat")" \
  > "$dir/own.txt" 2>&1 || { echo "korvane-pack.exe apply --log failed:"; cat "$dir/own.txt"; exit 1; }
sum=$(sha256sum "$dir/upda.dat" | cut -d' ' -f1)
grep -q "SHA-256 $sum" "$dir/logs/own.log" || { echo "the log of its own lacks the package's SHA-256:"; cat "$dir/logs/own.log"; exit 1; }
[ "$(wc -c < "$dir/logs/own.log")" -le 1048576 ] || { echo "the log of its own was not cut down to its bound"; exit 1; }
grep -q "==== run 399" "$dir/logs/own.log" || { echo "the log of its own lost its newest earlier run"; exit 1; }
echo "korvane-pack.exe writes a log of its own, cut down to its bound"

# The updater finds no edition in this prefix's registry: a silent run only
# logs and exits 0.
temp_log=$(ls "$WINEPREFIX"/drive_c/users/*/Temp/KorvaneUpdate.log 2> /dev/null | head -n 1)
runs_before=0
[ -z "$temp_log" ] || runs_before=$(grep -c "==== KorvaneUpdate " "$temp_log" || true)
for name in symbolic hard; do
  folder="$dir/updater-$name"
  mkdir -p "$folder"
  cp "$updater" "$folder/KorvaneUpdate.exe"
  if [ $name = symbolic ]; then
    ln -s ../elsewhere/symbolic.txt "$folder/KorvaneUpdate.log"
  else
    ln "$dir/elsewhere/hard.txt" "$folder/KorvaneUpdate.log"
  fi
  status=0
  "$wine" "$(winpath "$folder/KorvaneUpdate.exe")" /S > "$dir/updater-$name.txt" 2>&1 || status=$?
  [ $status = 0 ] || { echo "KorvaneUpdate.exe /S beside a $name link exited with $status"; exit 1; }
  cmp -s "$dir/elsewhere/$name.txt" "$dir/kept.copy" || {
    echo "KorvaneUpdate.exe wrote its log through a $name link"; exit 1; }
done
temp_log=$(ls "$WINEPREFIX"/drive_c/users/*/Temp/KorvaneUpdate.log 2> /dev/null | head -n 1)
runs_after=0
[ -z "$temp_log" ] || runs_after=$(grep -c "==== KorvaneUpdate " "$temp_log" || true)
[ "$runs_after" -ge $((runs_before + 2)) ] || {
  echo "KorvaneUpdate.exe did not log its runs into %TEMP% ($runs_before runs before, $runs_after after)"; exit 1; }
echo "KorvaneUpdate.exe writes no log through a symbolic or a hard link, and logs into %TEMP% instead"
