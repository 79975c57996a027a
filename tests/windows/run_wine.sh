#!/bin/sh
# Runs the Windows updater's Wine tests. One Wine prefix under the work folder
# serves the whole run.
#   run_wine.sh setup     WORK KORVANE_PACK SCREENSHOTS  prefix and generated fixtures
#   run_wine.sh scenario  WORK WIN64_BIN NAME SCREENSHOTS  one scenario in a virtual display
#   run_wine.sh resources WORK WIN64_BIN UPDATER_EXE     the exe's dialog template and manifest
#   run_wine.sh unit      WORK TEST_EXE                  a GoogleTest program in a virtual display
set -e
mode=$1
work=$2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8
# No Mono or Gecko: nothing is downloaded or offered while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Ends every Wine process of the prefix. Each run starts its own Wine session:
# one started without a display (the prefix's creation, the resource checks)
# would otherwise keep serving the next run, whose windows then cannot be
# created.
stop_wine() {
  "$wineserver" -k 2> /dev/null || true
  "$wineserver" -w 2> /dev/null || true
}

# A Linux path as Wine's drive Z: sees it.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Runs the driver with its arguments, prints its log and succeeds when the
# driver reported PASS. (Under a virtual desktop Wine does not pass the exit
# code on.)
run_driver() {
  log="$1"
  shift
  stop_wine
  "$@" > "$log" 2>&1 || true
  stop_wine
  cat "$log"
  tr -d '\r' < "$log" | grep -qx PASS
}

case "$mode" in
  setup)
    pack=$3
    shots=$4
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "creating the Wine prefix $WINEPREFIX"
      mkdir -p "$work"
      "$wine" wineboot -i > /dev/null 2>&1
      stop_wine
    fi
    rm -rf "$work/fixture" "$work/scenarios" "$shots"
    mkdir -p "$work/fixture/packages" "$work/fixture/expected" "$work/scenarios" "$shots"
    seed=11
    for row in a b c; do
      upper=$(echo $row | tr a-z A-Z)
      "$pack" gen demo --seed $seed --dir "$work/fixture/install/$upper" -o "$work/fixture/packages/upd$row.dat"
      cp -r "$work/fixture/install/$upper" "$work/fixture/expected/$upper"
      "$pack" apply --dir "$work/fixture/expected/$upper" "$work/fixture/packages/upd$row.dat" > /dev/null
      seed=$((seed + 1))
    done
    # A damaged package: row 1's with its zlib header overwritten.
    cp "$work/fixture/packages/upda.dat" "$work/fixture/packages/damaged.dat"
    printf '\377\377\377\377' | dd of="$work/fixture/packages/damaged.dat" bs=1 seek=8 conv=notrunc 2> /dev/null
    echo "fixtures ready"
    ;;
  scenario)
    bin=$3
    name=$4
    shots=$5
    rm -rf "$work/scenarios/$name"
    mkdir -p "$work/scenarios" "$shots"
    run_driver "$work/scenarios/$name.log" xvfb-run -a -s "-screen 0 1024x768x24" \
      sh "$0" in-display "$work" "$bin/korvane_win_driver.exe" \
      "$name" "$(winpath "$work")" "$(winpath "$bin/KorvaneUpdate.exe")" "$(winpath "$shots")"
    ;;
  in-display)
    # Inside xvfb-run: the driver on a Wine virtual desktop, which draws the
    # windows' captions and close boxes; then Wine is stopped before the
    # display goes away.
    shift 2
    driver=$1
    shift
    "$wine" explorer /desktop=korvane,800x600 "$driver" "$@" || true
    stop_wine
    ;;
  resources)
    bin=$3
    exe=$4
    run_driver "$work/resources.log" "$wine" "$bin/korvane_win_driver.exe" resources "$(winpath "$exe")"
    ;;
  unit)
    exe=$3
    stop_wine
    status=0
    xvfb-run -a sh -c '"$0" "$1"; status=$?; "$2" -k 2> /dev/null; exit $status' "$wine" "$exe" "$wineserver" ||
      status=$?
    stop_wine
    exit $status
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
