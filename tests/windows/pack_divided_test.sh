#!/bin/sh
# The release's korvane-pack.exe under 32-bit Wine: its help, the small
# package of a demo installation, a package to a divided book of about 64 MB
# of image (64 sections of about 1 MB, 1 % of the keys changed) with one
# thread per processor (at least two), and a package to a single book of
# about 64 MB of image with the default, every processor, as the updater
# uses. The folders must come out byte for byte as the native tool leaves
# them, and the process's peak memory must stay within the bound that each
# threaded apply promises.
#   pack_divided_test.sh WORK PACK_EXE NATIVE_KORVANE_PACK ROOT FIXTURE_GEN PEAK_MEMORY
#
# The bound. The apply holds at most threads + 1 sections at a time (one being
# read, one being rebuilt on each thread, finished ones written in order), and
# each costs at most three times its image (the old block, the table its
# image is read into, its new block), so its memory above the program's own
# is at most (threads + 1) x 3 x the largest section's image, as the book's
# own sizes say (book stat). The release's peak under Wine is set against its
# own peak for a tiny package, which holds what Wine (and QEMU, where it runs
# under emulation) costs by itself. Allowed on top: 8 MiB for what grows with
# the large apply alone: the worker threads' stacks and heaps and Wine's data
# for each thread, zlib's states, the package in memory, and the code that
# QEMU translates on the threaded path. One that held the whole book (about
# 64 MB of image and its table) would be several times above the bound.
#
# The single book's block is rebuilt with its new image compressed in pieces
# on every thread: its apply holds the table, the compressed pieces of the
# image's entries until its head's are written, and threads + 1 pieces in the
# workers' hands, so its memory above the tiny apply's must stay within three
# times its image plus (threads + 1) pieces' cost (a piece's image, its
# dictionary and its compressed bytes, 548 KiB), plus the same 8 MiB; on
# this project's machines it is about two images. The native tool's book is
# the same book on 1 thread (one compress() call's bytes) and on several (in
# pieces, other bytes), and the release's bytes are the native tool's on
# several threads: the release, too, cut the image into pieces.
set -e
work=$1
exe=$2
pack=$3
root=$4
generate=$5
peak=$6
. "$(dirname "$0")/wine_env.sh"
use_wine32 "$work/prefix32" "$root"
echo "32-bit Wine: $(wine32_says)"

dir="$work/divided-book"
rm -rf "$dir"
mkdir -p "$dir"
threads=$(nproc)
[ "$threads" -ge 2 ] || threads=2
echo "generating the divided book and its package"
"$generate" "$dir/data"
"$pack" gen demo --seed 11 --dir "$dir/tiny-native" -o "$dir/tiny.dat"
cp -r "$dir/tiny-native" "$dir/tiny-windows"
for copy in native native1 windows; do cp -r "$dir/data/install" "$dir/$copy"; done

kib() { cat "$dir/$1.kib"; }
"$peak" "$dir/native-tiny.kib" "$pack" apply --threads 1 --dir "$dir/tiny-native" "$dir/tiny.dat" > /dev/null
"$peak" "$dir/native1.kib" "$pack" apply --threads 1 --dir "$dir/native1" "$dir/data/divided.dat" > /dev/null
"$peak" "$dir/native.kib" "$pack" apply --threads "$threads" --dir "$dir/native" "$dir/data/divided.dat" > /dev/null
"$pack" apply --threads 1 --dir "$dir/native1" "$dir/data/single.dat" > /dev/null
"$pack" apply --threads "$threads" --dir "$dir/native" "$dir/data/single.dat" > /dev/null
echo "native tool: $(kib native-tiny) KiB for the tiny package, $(kib native1) KiB on 1 thread," \
  "$(kib native) KiB on $threads threads"

# One Wine session for the three runs, so that each measures the program
# alone: the server and Wine's services start with the first.
stop_wine
"$wineserver" -p
"$wine" "$exe" --help > "$dir/help.txt" 2>&1
grep -q "apply" "$dir/help.txt" || { echo "korvane-pack.exe --help says nothing of apply"; cat "$dir/help.txt"; exit 1; }
"$peak" "$dir/windows-tiny.kib" "$wine" "$exe" apply --threads 1 --dir "$(winpath "$dir/tiny-windows")" \
  "$(winpath "$dir/tiny.dat")" > "$dir/tiny.txt" 2>&1 || {
  echo "korvane-pack.exe apply of the tiny package failed:"; cat "$dir/tiny.txt"; stop_wine; exit 1; }
start=$(date +%s)
status=0
"$peak" "$dir/windows.kib" "$wine" "$exe" apply --threads "$threads" --dir "$(winpath "$dir/windows")" \
  "$(winpath "$dir/data/divided.dat")" > "$dir/apply.txt" 2>&1 || status=$?
seconds=$(($(date +%s) - start))
# The single book with the default thread count, every processor (two where
# the machine has one, as the native runs).
every=""
[ "$(nproc)" -ge 2 ] || every="--threads 2"
start=$(date +%s)
# shellcheck disable=SC2086
"$peak" "$dir/windows-single.kib" "$wine" "$exe" apply $every --dir "$(winpath "$dir/windows")" \
  "$(winpath "$dir/data/single.dat")" >> "$dir/apply.txt" 2>&1 || status=$?
singleSeconds=$(($(date +%s) - start))
stop_wine
cat "$dir/apply.txt"
[ "$status" = 0 ] || { echo "korvane-pack.exe apply failed (exit status $status)"; exit 1; }
echo "korvane-pack.exe: $(kib windows-tiny) KiB for the tiny package, $(kib windows) KiB for the divided book" \
  "on $threads threads ($seconds s), $(kib windows-single) KiB for the single book on every processor" \
  "($singleSeconds s)"

failed=0
if diff -r "$dir/tiny-native" "$dir/tiny-windows" > /dev/null && diff -r "$dir/native" "$dir/windows"; then
  echo "ok   the same files as the native tool (both books, their backups, the tiny package's files)"
else
  echo "FAIL korvane-pack.exe left other files than the native tool"
  failed=1
fi
# Whether korvane-pack.exe rewrote the book $1 and kept the old one as $2.
rewritten() {
  ! cmp -s "$dir/data/install/$1" "$dir/windows/$1" && cmp -s "$dir/data/install/$1" "$dir/windows/$2"
}
if rewritten data/div.bin data/div.bak; then
  echo "ok   the book was rewritten, the old one kept as the backup"
else
  echo "FAIL the book was not rewritten with the old one as its backup"
  failed=1
fi
if cmp -s "$dir/native1/data/div.bin" "$dir/native/data/div.bin"; then
  echo "ok   the native tool writes the same divided book on 1 and $threads threads"
else
  echo "FAIL the native tool's divided book differs between 1 and $threads threads"
  failed=1
fi
if rewritten book.bin book.bak; then
  echo "ok   the single book was rewritten, the old one kept as the backup"
else
  echo "FAIL the single book was not rewritten with the old one as its backup"
  failed=1
fi
if "$pack" book diff "$dir/native1/book.bin" "$dir/native/book.bin" > /dev/null &&
  ! cmp -s "$dir/native1/book.bin" "$dir/native/book.bin"; then
  echo "ok   the native tool writes the same single book on 1 and $threads threads, in pieces on $threads"
else
  echo "FAIL the native tool's single book is another book on $threads threads, or was not cut into pieces"
  failed=1
fi
above=$(($(kib windows) - $(kib windows-tiny)))
largest=$("$pack" book stat "$dir/data/install/data/div.bin" |
  sed -n 's/^  section [0-9]*: .*, raw \([0-9]*\)$/\1/p' | sort -n | tail -n 1)
bound=$(((threads + 1) * 3 * ${largest:-0} / 1024 + 8192))
if [ -n "$largest" ] && [ "$above" -le "$bound" ]; then
  echo "ok   peak memory above the tiny apply's: $above KiB, within $bound KiB" \
    "((threads + 1) x 3 x $((largest / 1024)) KiB of the largest section's image + 8 MiB)"
else
  echo "FAIL peak memory above the tiny apply's: $above KiB, more than $bound KiB" \
    "((threads + 1) x 3 x $((${largest:-0} / 1024)) KiB of the largest section's image + 8 MiB)"
  failed=1
fi
image=$("$pack" book stat "$dir/data/install/book.bin" | sed -n 's/.*compressed [0-9]* bytes, raw \([0-9]*\) bytes/\1/p')
aboveSingle=$(($(kib windows-single) - $(kib windows-tiny)))
boundSingle=$((3 * image / 1024 + (threads + 1) * 548 + 8192))
if [ -n "$image" ] && [ "$aboveSingle" -le "$boundSingle" ]; then
  echo "ok   single book: peak memory above the tiny apply's: $aboveSingle KiB, within $boundSingle KiB" \
    "(3 x $((image / 1024)) KiB of image + (threads + 1) x 548 KiB + 8 MiB)"
else
  echo "FAIL single book: peak memory above the tiny apply's: $aboveSingle KiB, more than $boundSingle KiB" \
    "(3 x $((image / 1024)) KiB of image + (threads + 1) x 548 KiB + 8 MiB)"
  failed=1
fi
exit $failed
