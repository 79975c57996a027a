#!/bin/sh
# The Windows updater's demo: a generated installation of "Korvane A" with its
# package beside KorvaneUpdate.exe, the App Paths key pointing at it, and the
# real updater started under Wine for a person to click through (make
# demo-windows). Without a display it only says so.
#   demo_wine.sh KORVANE_PACK UPDATER_EXE OUT
set -e
pack=$1
exe=$2
out=$3
if [ -z "$DISPLAY" ]; then
  echo "== Windows updater: no display, so it is not started (run make demo-windows in a desktop session) =="
  exit 0
fi
wine=/usr/lib/wine/wine64
export WINEPREFIX="$PWD/$out/prefix" WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$out/install" "$out/updater"
mkdir -p "$out/updater"
"$pack" gen demo --seed 7 --dir "$out/install" -o "$out/updater/upda.dat" > /dev/null
cp "$exe" "$out/updater/KorvaneUpdate.exe"
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i > /dev/null 2>&1
folder=$(printf 'Z:%s' "$PWD/$out/install" | tr / '\\')
"$wine" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\KorvaneA.exe' /v Path /d "$folder" /f > /dev/null
echo "== Windows updater: KorvaneUpdate.exe under Wine, updating $out/install =="
cd "$out/updater"
"$wine" KorvaneUpdate.exe || true
echo "backups and rewritten files:"
ls -l ../install ../install/data | awk 'NF > 5 {print "  " $5 "\t" $NF}'
