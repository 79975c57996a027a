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

# Japanese names on a Windows of another language (ANSI code page 1252, and
# 936): the package's Shift-JIS names reach the disk as Wine keeps Windows
# names, UTF-8, whatever the code page. The package is built from folders
# whose names are the Shift-JIS bytes.
sjis() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }
folder=$(sjis 定跡データ)
rm -rf "$dir/old" "$dir/new"
mkdir -p "$dir/old/$folder" "$dir/new/$folder"
printf 'v1' > "$dir/old/$folder/$(sjis 設定.txt)"
printf 'v2' > "$dir/new/$folder/$(sjis 設定.txt)"
printf 'new' > "$dir/new/$(sjis 新規.txt)"
"$pack" build --old "$dir/old" --new "$dir/new" -o "$dir/names.dat" > /dev/null
for locale in en_US.UTF-8 zh_CN.UTF-8; do
  install="$dir/install-$locale"
  rm -rf "$install"
  mkdir -p "$install/定跡データ"
  printf 'v1' > "$install/定跡データ/設定.txt"
  LC_ALL=$locale LANG=$locale "$wine" "$exe" apply --dir "$(winpath "$install")" "$(winpath "$dir/names.dat")" \
    > "$dir/names-$locale.txt" 2>&1 || { echo "korvane-pack.exe under $locale failed:"; cat "$dir/names-$locale.txt"; exit 1; }
  found=$(cd "$install" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
  expected="./定跡データ/設定.txt ./定跡データ/設定.txt.bak ./新規.txt "
  if [ "$found" != "$expected" ]; then
    echo "korvane-pack.exe under $locale left: $found"
    echo "expected: $expected"
    exit 1
  fi
  [ "$(cat "$install/定跡データ/設定.txt")" = v2 ] && [ "$(cat "$install/定跡データ/設定.txt.bak")" = v1 ] &&
    [ "$(cat "$install/新規.txt")" = new ] || { echo "korvane-pack.exe under $locale wrote the wrong contents"; exit 1; }
done
echo "korvane-pack.exe applies Japanese names under code pages 1252 and 936"
