#!/bin/sh
# The demo: generates an installation (a single book, a divided book and a text
# file) and a package that changes all three, applies it twice and shows what
# changed.
set -e
pack=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
install="$out/install"
"$pack" gen demo --seed 7 --dir "$install" -o "$out/upda.dat"

summary() {
  "$pack" book stat "$install/book.bin" "$install/data/div.bin" | grep -v -E '^  (section|chain|entries per)'
  echo "readme.txt: $(cat "$install/readme.txt" | tr -d '\r')"
  ls -l "$install" "$install/data" | awk 'NF > 5 {print "  " $5 "\t" $NF}'
}

echo "== before =="
summary
echo
echo "== apply upda.dat =="
"$pack" apply --dir "$install" "$out/upda.dat"
echo
echo "== after =="
summary
cp -r "$install" "$out/after-first-run"
echo
echo "== apply upda.dat again =="
"$pack" apply --dir "$install" "$out/upda.dat"
if diff -r "$install" "$out/after-first-run" > /dev/null; then
  echo "second run: no file changed"
else
  echo "second run changed files" >&2
  exit 1
fi
