#!/bin/sh
# Runs the Windows updater's Wine tests. A few 64-bit prefixes (for
# build/win64) and as many 32-bit prefixes (for the i686 release, build/win32)
# under the work folder serve the whole run, so that tests in different
# prefixes run side by side: WORK/prefix and WORK/prefix32 (slot 0) and their
# copies WORK/prefix.N and WORK/prefix32.N (slot N), made by the setups. A test
# works in the slot that KORVANE_WINE_SLOT names (0 when unset); CTest lets
# only one test at a time into each slot (tests/windows/CMakeLists.txt). Both
# builds' scenarios use the same generated installations and packages.
#   run_wine.sh setup      WORK KORVANE_PACK SCREENSHOTS LARGE_GEN PACKAGES_GEN SLOTS
#                                                            64-bit prefixes and generated fixtures
#   run_wine.sh setup32    WORK ROOT SCREENSHOTS SLOTS       32-bit prefixes (ROOT: see install_wine32.sh)
#   run_wine.sh scenario   WORK WIN64_BIN NAME SCREENSHOTS [LOCALE]
#                                                            one scenario of the x86_64 build
#   run_wine.sh scenario32 WORK WIN32_BIN NAME SCREENSHOTS ROOT [LOCALE]
#                                                            one scenario of the release
#     LOCALE (en_US or zh_CN) runs the scenario as on an English (code page
#     1252) or a Chinese (936) Windows, in its own folder under WORK, instead
#     of the Japanese locale (932); the driver checks the code page.
#   run_wine.sh resources  WORK WIN64_BIN UPDATER_EXE        the exe's dialog template and manifest
#   run_wine.sh unit       WORK TEST_EXE                     a GoogleTest program in a virtual display
#   run_wine.sh mode       FOLDER                            says how 32-bit Wine runs on this machine
set -e
mode=$1
work=$2
. "$(dirname "$0")/wine_env.sh"

# The prefix of this test's slot: BASE itself for slot 0, else its copy.
slot_prefix() {
  case "${KORVANE_WINE_SLOT:-0}" in
    0) printf '%s' "$1" ;;
    *) printf '%s.%s' "$1" "$KORVANE_WINE_SLOT" ;;
  esac
}

# Copies the prefix $WINEPREFIX (slot 0), its Wine stopped, to the slots 1 to
# $1 - 1, afresh on every run.
copy_to_slots() {
  slot=1
  while [ "$slot" -lt "$1" ]; do
    rm -rf "$WINEPREFIX.$slot"
    cp -a "$WINEPREFIX" "$WINEPREFIX.$slot"
    slot=$((slot + 1))
  done
  echo "$1 prefixes: $WINEPREFIX and its copies"
}

# Each slot runs its own Xvfb: xvfb-run -a takes the first free display from
# a number of the slot's own, so that scenarios started at the same moment do
# not reach for the same display.
display_from() { echo $((100 + 20 * $1 + 4 * ${KORVANE_WINE_SLOT:-0})); }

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

# Runs one scenario in a virtual display: the driver in $bin drives the
# updater beside it; the scenario's files go under WORK_FOLDER\scenarios.
run_scenario() {
  scenario_work=$1
  name=$2
  shots=$3
  rm -rf "$scenario_work/scenarios/$name"
  mkdir -p "$scenario_work/scenarios" "$shots"
  # A DLL planted beside the updater as bcrypt.dll: Wine, like Windows for a
  # DLL that it does not know, then prefers a DLL that it finds to its own
  # (scenario_driver.cc, PlantedDll). Read by Wine as each process starts.
  if [ "$name" = planted_dll ]; then
    export KORVANE_DLL_OVERRIDES="bcrypt=n,b"
  fi
  # The display's own process inherits $wine and $wineserver, and the moment
  # of the start, from which it says when the display was up and when the
  # driver ended (where a slow start of Wine goes shows in the log).
  export wine wineserver started_at
  for attempt in 1 2; do
    started_at=$(date +%s)
    run_driver "$scenario_work/scenarios/$name.log" xvfb-run -a -n "$(display_from "$display_base")" \
      -s "-screen 0 1024x768x24" \
      sh "$0" in-display "$work" "$bin/korvane_win_driver.exe" \
      "$name" "$(winpath "$scenario_work")" "$(winpath "$bin/KorvaneUpdate.exe")" "$(winpath "$shots")" && return 0
    # Now and then Wine's desktop fails to start a program at all ("internal
    # error" from ShellExecuteEx), before the driver has said a word: that
    # start is tried once more. A driver that started and failed has failed.
    tr -d '\r' < "$scenario_work/scenarios/$name.log" | grep -q "^scenario $name" && return 1
    echo "(the driver did not start; starting it again)"
  done
  return 1
}

# The dialog's font, "ＭＳ Ｐゴシック" (MS PGothic), as IPAPGothic: the prefix
# then draws the dialog as a Windows that has the Japanese fonts does, under
# any locale, in a proportional Gothic like the one that the dialog names
# (without it Wine takes a font of the locale: a Gothic of fixed width under
# the Japanese one, a Latin font without Japanese under the others).
japanese_dialog_font() {
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f > /dev/null 2>&1
  stop_wine
  grep -q '^"\\xff2d\\xff33 \\xff30\\x30b4\\x30b7\\x30c3\\x30af"="IPAPGothic"' "$WINEPREFIX/user.reg" || {
    echo "the dialog's font could not be set in $WINEPREFIX" >&2
    exit 1
  }
}

# Runs the scenario in the locale $1 (nothing: Japanese, as ever): exports
# the locale and the code page that the driver checks, and sets
# $scenario_work to $2 itself or, for another locale, to a folder of that
# locale under it that sees the same fixtures.
use_locale() {
  scenario_work=$2
  case "$1" in
    "") return 0 ;;
    en_US) code_page=1252 ;;
    zh_CN) code_page=936 ;;
    *)
      echo "unknown locale $1 (en_US or zh_CN)" >&2
      exit 2 ;;
  esac
  export KORVANE_LOCALE="$1" LC_ALL="$1.UTF-8" LANG="$1.UTF-8" KORVANE_CODE_PAGE=$code_page
  scenario_work="$2/locale-$1"
  mkdir -p "$scenario_work"
  # Another locale's scenario may make the link at the same moment.
  [ -e "$scenario_work/fixture" ] || ln -s ../fixture "$scenario_work/fixture" 2> /dev/null ||
    [ -e "$scenario_work/fixture" ]
  echo "as on a Windows of the locale $1 (ANSI code page $code_page)"
}

case "$mode" in
  setup)
    pack=$3
    shots=$4
    large=$5
    scenario_packages=$6
    slots=$7
    use_wine64 "$work/prefix"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "creating the Wine prefix $WINEPREFIX"
      mkdir -p "$work"
      "$wine" wineboot -i > /dev/null 2>&1
      stop_wine
    fi
    japanese_dialog_font
    copy_to_slots "$slots"
    rm -rf "$work/fixture" "$work/scenarios" "$work"/locale-* "$shots"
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
    # A large divided book (about 64 MB of image) and its package, long enough
    # to apply that the progress line can be read while it changes.
    "$large" "$work/fixture/large"
    mv "$work/fixture/large/divided.dat" "$work/fixture/packages/large.dat"
    cp -r "$work/fixture/large/install" "$work/fixture/expected/large"
    "$pack" apply --dir "$work/fixture/expected/large" "$work/fixture/packages/large.dat" > /dev/null
    # Packages with names the engine refuses, a name that meets MAX_PATH in a
    # deep folder, and the large package followed by a small file (a run long
    # enough that a file can be taken in its middle).
    "$scenario_packages" "$work/fixture/packages" "$work/fixture/packages/large.dat"
    cp -r "$work/fixture/large/install" "$work/fixture/large_then_raw_install"
    cp "$work/fixture/packages/readme_old.txt" "$work/fixture/large_then_raw_install/readme.txt"
    cp -r "$work/fixture/large_then_raw_install" "$work/fixture/expected/large_then_raw"
    "$pack" apply --dir "$work/fixture/expected/large_then_raw" "$work/fixture/packages/large_then_raw.dat" > /dev/null
    # The packages' SHA-256, which the updater's log must show.
    (cd "$work/fixture/packages" && sha256sum -- *.dat > SHA256SUMS)
    echo "fixtures ready"
    ;;
  setup32)
    root=$3
    shots=$4
    slots=$5
    use_wine32 "$work/prefix32" "$root"
    if [ "$wine32_mode" = native ]; then
      echo "32-bit Wine: native"
    else
      echo "32-bit Wine: under qemu-i386 ($("$root/qemu-i386" --version | head -n 1))"
    fi
    "$wine" --version
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "creating the 32-bit Wine prefix $WINEPREFIX"
      start=$(date +%s)
      "$wine" wineboot -i > /dev/null 2>&1 || true
      stop_wine
      echo "  made in $(($(date +%s) - start)) s"
    fi
    grep -q '^#arch=win32' "$WINEPREFIX/system.reg" || {
      echo "$WINEPREFIX is not a 32-bit prefix" >&2
      exit 1
    }
    japanese_dialog_font
    copy_to_slots "$slots"
    # The release's scenarios work in their own folder beside the 64-bit
    # ones, on the same generated fixtures.
    rm -rf "$work/win32" "$shots"
    mkdir -p "$work/win32/scenarios" "$shots"
    ln -s ../fixture "$work/win32/fixture"
    echo "32-bit prefix ready"
    ;;
  scenario)
    bin=$3
    use_wine64 "$(slot_prefix "$work/prefix")"
    display_base=0
    use_locale "$6" "$work"
    run_scenario "$scenario_work" "$4" "$5"
    ;;
  scenario32)
    bin=$3
    use_wine32 "$(slot_prefix "$work/prefix32")" "$6"
    display_base=1
    echo "32-bit Wine: $(wine32_says)"
    # Under emulation a dialog takes several seconds to appear and each step a
    # few more: every wait of the driver gets a minute and a half.
    [ "$wine32_mode" = native ] || export KORVANE_UI_TIMEOUT_MS=90000
    use_locale "$7" "$work/win32"
    run_scenario "$scenario_work" "$4" "$5"
    ;;
  in-display)
    # Inside xvfb-run: the driver on a Wine virtual desktop, which draws the
    # windows' captions and close boxes; then Wine is stopped before the
    # display goes away.
    shift 2
    driver=$1
    shift
    echo "(the display up after $(($(date +%s) - started_at)) s)"
    "$wine" explorer /desktop=korvane,800x600 "$driver" "$@" || true
    echo "(the driver ended after $(($(date +%s) - started_at)) s)"
    stop_wine
    ;;
  resources)
    bin=$3
    exe=$4
    use_wine64 "$(slot_prefix "$work/prefix")"
    run_driver "$work/resources-$(basename "$(dirname "$(dirname "$exe")")").log" "$wine" "$bin/korvane_win_driver.exe" resources "$(winpath "$exe")"
    ;;
  unit)
    exe=$3
    use_wine64 "$(slot_prefix "$work/prefix")"
    stop_wine
    status=0
    xvfb-run -a -n "$(display_from 2)" sh -c '"$0" "$1"; status=$?; "$2" -k 2> /dev/null; exit $status' "$wine" "$exe" "$wineserver" ||
      status=$?
    stop_wine
    exit $status
    ;;
  mode)
    [ "$(wine32_kind "$work")" = native ] && wine32_mode=native
    echo "32-bit Wine for the release's tests (windows_win32_*): $(wine32_says)"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
