#!/bin/sh
# korvane-pack.exe, the Windows console build of the tool, under Wine: its help,
# and an apply that must leave exactly the files that the native tool leaves.
#   pack_exe_test.sh WORK PACK_EXE NATIVE_KORVANE_PACK
set -e
work=$1
exe=$2
pack=$3
wine=/usr/lib/wine/wine64
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

dir="$work/pack-exe"
rm -rf "$dir"
mkdir -p "$dir"
"$pack" gen demo --seed 11 --dir "$dir/native" -o "$dir/upda.dat"
cp -r "$dir/native" "$dir/windows"

"$wine" "$exe" --help > "$dir/help.txt" 2>&1
grep -q "apply" "$dir/help.txt" || { echo "korvane-pack.exe --help says nothing of apply"; cat "$dir/help.txt"; exit 1; }
[ "$("$wine" "$exe" --version | tr -d '\r')" = "$("$pack" --version)" ] || { echo "korvane-pack.exe --version differs from the native tool's"; exit 1; }

"$pack" apply --dir "$dir/native" "$dir/upda.dat" > /dev/null
"$wine" "$exe" apply --dir "$(winpath "$dir/windows")" "$(winpath "$dir/upda.dat")" > "$dir/apply.txt" 2>&1 || {
  echo "korvane-pack.exe apply failed:"; cat "$dir/apply.txt"; exit 1; }
if ! diff -r "$dir/native" "$dir/windows"; then
  echo "korvane-pack.exe left other files than the native tool"
  exit 1
fi
echo "korvane-pack.exe applied the package as the native tool does"
