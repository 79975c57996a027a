#!/bin/sh
# korvane-pack.exe under Wine, whose names are blind to letters' case and
# answer to 8.3 short names as Windows' do:
#   - an undo puts a replaced file back under the spelling that the folder
#     gave it, whatever spelling the package used (also in a folder that the
#     package spells otherwise), and so does the next run after a killed one;
#   - a backup that is its target under the target's short name, a
#     command's backup that is an earlier command's target under its short
#     name, and a target given by its short name are refused before anything
#     changes, the report naming the rule; a name in another code of the
#     same characters is no second name.
#   pack_names_test.sh WORK PACK_EXE RAW_PACKAGE JOURNAL_FILE
set -e
work=$1
exe=$2
raw_package=$3
journal_file=$4
. "$(dirname "$0")/wine_env.sh"
use_wine64 "$work/prefix"
# As on a Windows of no Japanese: the names' codes must not lean on the
# system's code page.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

dir="$work/pack-names"
rm -rf "$dir"
mkdir -p "$dir"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The folder's files, one "name=content" a line, sorted.
listing() { (cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do printf '%s=%s\n' "$f" "$(cat "$f")"; done); }

# apply NAME PACKAGE: applies PACKAGE to $dir/NAME, which must fail; its
# output in $dir/NAME.txt.
apply_failing() {
  if "$wine" "$exe" apply --dir "$(winpath "$dir/$1")" "$(winpath "$2")" > "$dir/$1.txt" 2>&1; then
    fail "$1: the package applied"
    cat "$dir/$1.txt"
  fi
}

# 1. The package replaces readme.txt and data\read.me in the folder's
#    README.TXT and DATA\Read.Me (other spellings), then meets damage: the
#    undo leaves the folder's spellings and bytes.
install="$dir/case"
mkdir -p "$install/DATA"
printf 'old readme' > "$install/README.TXT"
printf 'old read-me' > "$install/DATA/Read.Me"
before=$(listing "$install")
"$raw_package" "$dir/case.dat" --cut-last readme.bak readme.txt 'new readme' 'data\read.me.bak' 'data\read.me' \
  'new read-me' other.bak other.txt 'never written'
apply_failing case "$dir/case.dat"
grep -q "damaged package data" "$dir/case.txt" || { fail "case: the run did not fail at the damage"; cat "$dir/case.txt"; }
after=$(listing "$install")
[ "$after" = "$before" ] || fail "case: the undo left
$after
instead of
$before"

# 2. A run killed after it moved README.TXT aside as readme.bak and wrote
#    readme.txt (the package's spelling) left its journal, which records the
#    folder's spelling: the next run puts the file back under it.
install="$dir/killed"
mkdir -p "$install"
printf 'old readme' > "$install/README.TXT"
before=$(listing "$install")
mv "$install/README.TXT" "$install/readme.bak"
printf 'new readme' > "$install/readme.txt"
"$journal_file" "$install/korvane-update.kvjournal" 0 1 readme.bak README.TXT
"$raw_package" "$dir/killed.dat" --cut-last added.bak added.txt 'never written'
apply_failing killed "$dir/killed.dat"
after=$(listing "$install")
[ "$after" = "$before" ] || fail "killed: the next run left
$after
instead of
$before"

# The short name that Wine gives a long one, as dir /x lists it.
install="$dir/short"
mkdir -p "$install"
printf 'long' > "$install/LongFileName.txt"
short=$(cd "$install" && "$wine" cmd /c dir /x LongFileName.txt 2> /dev/null | tr -d '\r' |
  sed -n 's/.* \([^ ]*~[^ ]*\) LongFileName\.txt$/\1/p')
[ -n "$short" ] || { echo "no short name listed for LongFileName.txt"; exit 1; }
# Wine answers to it: the test stands on that.
[ "$(cd "$install" && "$wine" cmd /c type "$short" 2> /dev/null)" = long ] || {
  echo "Wine does not open LongFileName.txt as $short"; exit 1; }

# 3. The backup is the target's short name.
before=$(listing "$install")
"$raw_package" "$dir/short.dat" "$short" LongFileName.txt 'never written'
apply_failing short "$dir/short.dat"
grep -q "unsafe names: LongFileName.txt and $short are one file on the disk" "$dir/short.txt" ||
  { fail "short: the report does not name the rule"; cat "$dir/short.txt"; }
[ "$(listing "$install")" = "$before" ] || fail "short: the folder changed: $(listing "$install")"

# 4. A later command's backup is an earlier one's target under its short
#    name; 5. a target is given by its short name alone, so that an undo
#    could not put it back under its name.
cp -r "$install" "$dir/later"
"$raw_package" "$dir/later.dat" added.bak added.txt 'never written' long.bak LongFileName.txt 'never written' \
  "$short" other.txt 'never written'
cp -r "$install" "$dir/alone"
"$raw_package" "$dir/alone.dat" added.bak added.txt 'never written' long.bak "$short" 'never written'
for case in later alone; do
  apply_failing $case "$dir/$case.dat"
  grep -q "unsafe names: LongFileName.txt and $short are one file on the disk" "$dir/$case.txt" ||
    { fail "$case: the report does not name the rule"; cat "$dir/$case.txt"; }
  [ "$(listing "$dir/$case")" = "$before" ] || fail "$case: the folder changed: $(listing "$dir/$case")"
done

# 6. A name in NEC's code of a character that code page 932 also has in
#    IBM's ("ⅰ": EE EF and FA 40) is the folder's own name, not a second name
#    of its file: the package applies.
install="$dir/nec"
mkdir -p "$install"
printf 'old' > "$install/ⅰ.txt"
nec=$(printf '\356\357.txt')
"$raw_package" "$dir/nec.dat" "$nec.bak" "$nec" 'new'
"$wine" "$exe" apply --dir "$(winpath "$install")" "$(winpath "$dir/nec.dat")" > "$dir/nec.txt" 2>&1 ||
  { fail "nec: the package did not apply"; cat "$dir/nec.txt"; }
[ "$(listing "$install")" = "$(printf './ⅰ.txt=new\n./ⅰ.txt.bak=old')" ] || fail "nec: the folder holds $(listing "$install")"

[ $failures -eq 0 ] || exit 1
echo "korvane-pack.exe keeps the folder's spellings through an undo and refuses short names of a file"
