#!/bin/sh
# korvane-pack.exe, the Windows console build of the tool, under Wine: its help,
# and an apply that must leave exactly the files that the native tool leaves.
#   pack_exe_test.sh WORK PACK_EXE NATIVE_KORVANE_PACK
set -e
work=$1
exe=$2
pack=$3
. "$(dirname "$0")/wine_env.sh"
use_wine64 "$work/prefix"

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

# Japanese names on a Windows of another language (ANSI code page 1252, and
# 936): the package is built from folders unpacked on Linux (UTF-8 names), its
# Shift-JIS names reach the disk as Wine keeps Windows names, UTF-8, whatever
# the code page, and the installation folder's own Japanese name comes through
# the command line: the same files as the native tool leaves.
rm -rf "$dir/old" "$dir/new" "$dir/names-native"
mkdir -p "$dir/old/定跡データ" "$dir/new/定跡データ"
printf 'v1' > "$dir/old/定跡データ/設定.txt"
printf 'v2' > "$dir/new/定跡データ/設定.txt"
printf 'new' > "$dir/new/新規.txt"
"$pack" build --old "$dir/old" --new "$dir/new" -o "$dir/更新.dat" > /dev/null
cp -r "$dir/old" "$dir/names-native"
"$pack" apply --dir "$dir/names-native" "$dir/更新.dat" > /dev/null
found=$(cd "$dir/names-native" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
expected="./定跡データ/設定.txt ./定跡データ/設定.txt.bak ./新規.txt "
[ "$found" = "$expected" ] || { echo "the native tool left: $found"; echo "expected: $expected"; exit 1; }
for locale in en_US.UTF-8 zh_CN.UTF-8; do
  install="$dir/導入先-$locale"
  rm -rf "$install"
  cp -r "$dir/old" "$install"
  LC_ALL=$locale LANG=$locale "$wine" "$exe" apply --dir "$(winpath "$install")" "$(winpath "$dir/更新.dat")" \
    > "$dir/names-$locale.txt" 2>&1 || { echo "korvane-pack.exe under $locale failed:"; cat "$dir/names-$locale.txt"; exit 1; }
  if ! diff -r "$dir/names-native" "$install"; then
    echo "korvane-pack.exe under $locale left other files than the native tool"
    exit 1
  fi
  # A folder whose name Shift-JIS cannot write is refused, not mangled.
  mkdir -p "$dir/café"
  if LC_ALL=$locale LANG=$locale "$wine" "$exe" apply --dir "$(winpath "$dir/café")" "$(winpath "$dir/更新.dat")" \
    > "$dir/cafe-$locale.txt" 2>&1; then
    echo "korvane-pack.exe under $locale applied to a folder whose name Shift-JIS cannot write"; exit 1
  fi
  grep -q "has characters that Shift-JIS cannot write" "$dir/cafe-$locale.txt" || {
    echo "korvane-pack.exe under $locale said:"; cat "$dir/cafe-$locale.txt"; exit 1; }
done
echo "korvane-pack.exe applies Japanese names under code pages 1252 and 936 as the native tool does"
