#!/bin/sh
# Times one build of korvane-pack applying a package to a fresh copy of an
# installation, as the machine that runs it would: the native tool directly,
# the Windows builds under Wine. Prints the seconds of the apply alone (Wine
# is started and warmed first), or one line beginning "skipped:" and exits 77.
#   apply_tools.sh native PACK PACKAGE OLD_DIR WORK
#   apply_tools.sh x86_64 EXE  PACKAGE OLD_DIR WORK           64-bit Wine
#   apply_tools.sh i686   EXE  PACKAGE OLD_DIR WORK ROOT      32-bit Wine, only
#                                                             where this kernel
#                                                             runs 32-bit code
# The Wine prefixes are kept under WORK/../wine (made once, about a minute).
set -e
kind=$1
tool=$2
package=$3
old=$4
work=$5
skip() {
  echo "skipped: $*"
  exit 77
}
[ -e "$tool" ] || skip "$tool is not built"
mkdir -p "$work"
install=$work/install-$kind
rm -rf "$install"
cp -r "$old" "$install"
now() { date +%s%N; }

if [ "$kind" = native ]; then
  start=$(now)
  "$tool" apply --dir "$install" "$package" > "$work/apply.log" 2>&1 || {
    echo "failed: $(tail -n 1 "$work/apply.log")"
    exit 1
  }
  stop=$(now)
else
  . "$(dirname "$0")/../tests/windows/wine_env.sh"
  prefixes=$(cd "$work/.." && pwd)/wine
  mkdir -p "$prefixes"
  if [ "$kind" = x86_64 ]; then
    [ -x /usr/lib/wine/wine64 ] || skip "64-bit Wine is not installed (tools/install-deps.sh wine)"
    use_wine64 "$prefixes/prefix"
  else
    [ "$(wine32_kind "$prefixes")" = native ] ||
      skip "this kernel runs no 32-bit code: 32-bit Wine would run under qemu-i386, whose figures say nothing of the build"
    use_wine32 "$prefixes/prefix32" "$6" > /dev/null 2>&1 || skip "32-bit Wine is not installed (tools/install-deps.sh wine32)"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i > /dev/null 2>&1 || true
    stop_wine
  fi
  # The server stays up between the warm-up and the measured run.
  "$wineserver" -p 2> /dev/null || true
  "$wine" "$tool" --version > /dev/null 2>&1 || true
  start=$(now)
  "$wine" "$tool" apply --dir "$(winpath "$install")" "$(winpath "$package")" > "$work/apply.log" 2>&1 || {
    echo "failed: $(tail -n 1 "$work/apply.log")"
    exit 1
  }
  stop=$(now)
  stop_wine
fi
rm -rf "$install"
echo "$(((stop - start) / 1000000))" | awk '{ printf "%.3f\n", $1 / 1000 }'
