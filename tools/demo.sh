#!/bin/sh
# The demo: generates book files of both layouts and dumps them.
set -e
pack=$1
out=$2
mkdir -p "$out"
"$pack" gen book --seed 7 --keys 6 --buckets 5 -o "$out/single.bin"
"$pack" gen book --divided --seed 8 --keys 2 --buckets 3 -o "$out/divided.bin"
echo "== a generated single book =="
"$pack" book dump "$out/single.bin"
echo
echo "== a generated divided book (first sections) =="
"$pack" book dump "$out/divided.bin" | head -n 12
