#!/bin/sh
# The demo: generates two installations (version 1.00, and the 1.01 that an
# update makes of it: both books edited, readme.txt changed, a new file under a
# Shift-JIS name, notes.txt gone), makes a publisher's key, builds the signed
# package between them with korvane-pack build, verifies and inspects it, and
# applies it twice to a copy of 1.00.
set -e
pack=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
"$pack" gen demo --seed 7 --dir "$out/v100" --new-dir "$out/v101"

echo "== a publisher's key =="
"$pack" key new "$out/publisher"
echo
echo "== build upda.dat from v100 and v101, signed =="
"$pack" build --old "$out/v100" --new "$out/v101" --backup-suffix .v100 -o "$out/upda.dat" \
  --edition A --from 1.00 --to 1.01 --sign "$out/publisher.key" 2>&1
echo
echo "== verify upda.dat with the publisher's public key =="
"$pack" verify --key "$out/publisher.pub" "$out/upda.dat"
echo
echo "== inspect upda.dat (the 64 per-section lines left out) =="
"$pack" inspect "$out/upda.dat" | grep -v '^       section'

install="$out/install"
cp -r "$out/v100" "$install"
echo
echo "== apply --dry-run to a copy of v100 =="
"$pack" apply --dry-run --dir "$install" "$out/upda.dat" | grep -v '^       section'
echo
echo "== apply =="
"$pack" apply --dir "$install" "$out/upda.dat"
for book in book.bin data/div.bin; do
  "$pack" book diff "$out/v101/$book" "$install/$book" > /dev/null
  echo "$book: the same keys and entries as v101's"
done
"$pack" book stat "$install/book.bin" "$install/data/div.bin" | grep -E '^[^ ]|^  (buckets|compressed)'
echo "readme.txt: $(tr -d '\r' < "$install/readme.txt")"
cp -r "$install" "$out/after-first-run"
echo
echo "== apply upda.dat again =="
"$pack" apply --dir "$install" "$out/upda.dat"
# The file that the first run created gets a backup on the second; every
# other file stays as it was.
if diff -r -x '*.v100' "$install" "$out/after-first-run" > /dev/null; then
  echo "second run: no file changed"
else
  echo "second run changed files" >&2
  exit 1
fi
