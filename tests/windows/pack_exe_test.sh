#!/bin/sh
# korvane-pack.exe, the Windows console build of the tool, under Wine: its help,
# and an apply that must leave exactly the files that the native tool leaves.
#   pack_exe_test.sh WORK PACK_EXE NATIVE_KORVANE_PACK [ROOT]
# With ROOT, PACK_EXE is the i686 release's and runs under 32-bit Wine (see
# install_wine32.sh); without, the x86_64 build's under 64-bit Wine.
set -e
work=$1
exe=$2
pack=$3
. "$(dirname "$0")/wine_env.sh"
if [ -n "$4" ]; then
  use_wine32 "$work/prefix32" "$4"
  dir="$work/pack-exe32"
  echo "32-bit Wine: $(wine32_says)"
else
  use_wine64 "$work/prefix"
  dir="$work/pack-exe"
fi

rm -rf "$dir"
mkdir -p "$dir"
"$pack" gen demo --seed 11 --dir "$dir/native" -o "$dir/upda.dat"
cp -r "$dir/native" "$dir/windows"

"$wine" "$exe" --help > "$dir/help.txt" 2>&1
grep -q "apply" "$dir/help.txt" || { echo "korvane-pack.exe --help says nothing of apply"; cat "$dir/help.txt"; exit 1; }

"$pack" apply --dir "$dir/native" "$dir/upda.dat" > /dev/null
"$wine" "$exe" apply --dir "$(winpath "$dir/windows")" "$(winpath "$dir/upda.dat")" > "$dir/apply.txt" 2>&1 || {
  echo "korvane-pack.exe apply failed:"; cat "$dir/apply.txt"; exit 1; }
stop_wine
if ! diff -r "$dir/native" "$dir/windows"; then
  echo "korvane-pack.exe left other files than the native tool"
  exit 1
fi
echo "korvane-pack.exe applied the package as the native tool does"
