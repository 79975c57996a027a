#!/bin/sh
# Builds what a publisher ships (make release), from the sources in SRC:
#   make_release.sh SRC BUILD DIST
# the i686 KorvaneUpdate.exe and korvane-pack.exe (BUILD/win32) and the Linux
# korvane-pack (BUILD/linux), without tests or benchmarks, packed into DIST as
#   korvane-update-VERSION.zip           the updater and its readme, for players
#   korvane-pack-VERSION-windows.zip     the publisher's tool, both builds
#   korvane-pack-VERSION-linux.zip
#   SHA256SUMS                           the three zips' SHA-256
# Two runs on the same sources give the same bytes from any folder: the
# programs are built with KORVANE_RELEASE (no paths, no link time, stripped)
# and every zip entry carries the time SOURCE_DATE_EPOCH (default: the last
# commit's time in SRC), fixed permissions, in sorted order.
#
# Signing, with Authenticode (SHA-256) through osslsigncode, of both exes:
#   SIGN_PKCS12          the publisher's PKCS#12 file (certificate and key)
#   SIGN_PASSWORD_FILE   a file that holds its password (never the password)
#   SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server (optional)
# Without a time-stamp server the signature's signing time is
# SOURCE_DATE_EPOCH, so that a signed release is reproducible too (with an RSA
# key, whose signatures depend only on the key and the data).
# JOBS: parallel build jobs (default 2).
#
# DIST is emptied of an earlier release first, so that a release that fails
# leaves no older zips to be taken for its own; a DIST that holds anything
# else is refused. A git checkout with changes not committed is refused
# (the release would not be the commit it names) unless ALLOW_DIRTY=1.
set -e
[ $# -eq 3 ] || {
  echo "usage: make_release.sh SRC BUILD DIST" >&2
  exit 2
}
src=$(cd "$1" && pwd)
mkdir -p "$2" "$3"
build=$(cd "$2" && pwd)
dist=$(cd "$3" && pwd)
jobs=${JOBS:-2}
fail() {
  echo "make_release.sh: $*" >&2
  exit 1
}

# An earlier release's files go before anything can fail; anything else in
# DIST is not this script's to delete.
for old in "$dist"/korvane-update-*.zip "$dist"/korvane-pack-*-windows.zip "$dist"/korvane-pack-*-linux.zip \
  "$dist"/SHA256SUMS; do
  [ ! -f "$old" ] || rm -f "$old"
done
others=$(ls -A "$dist")
[ -z "$others" ] || fail "$dist holds files that are no release's: $(echo "$others" | tr '\n' ' ')"

if [ "$(git -C "$src" rev-parse --show-toplevel 2> /dev/null)" = "$(cd "$src" && pwd -P)" ]; then
  changes=$(git -C "$src" status --porcelain 2> /dev/null) || fail "git cannot read $src"
  [ -z "$changes" ] || [ "$ALLOW_DIRTY" = 1 ] ||
    fail "$src has changes not committed (ALLOW_DIRTY=1 releases them anyway): $(echo "$changes" | head -5 | tr '\n' ' ')"
fi

if [ -z "$SOURCE_DATE_EPOCH" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2> /dev/null) ||
    fail "$src is not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
if [ -n "$SIGN_PKCS12" ]; then
  command -v osslsigncode > /dev/null || fail "signing needs osslsigncode (tools/install-deps.sh release)"
  [ -r "$SIGN_PKCS12" ] || fail "cannot read SIGN_PKCS12 $SIGN_PKCS12"
  [ -z "$SIGN_PASSWORD_FILE" ] || [ -r "$SIGN_PASSWORD_FILE" ] ||
    fail "cannot read SIGN_PASSWORD_FILE $SIGN_PASSWORD_FILE"
fi

# Configures and builds one tree quietly; its log stays in the tree.
build_tree() {
  tree=$1
  targets=$2
  shift 2
  mkdir -p "$tree"
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKORVANE_RELEASE=ON -DKORVANE_BUILD_TESTS=OFF \
      -DKORVANE_BUILD_BENCHMARKS=OFF "$@" > "$tree/release-build.log" 2>&1 ||
      fail "configuring $tree failed (see $tree/release-build.log)"
  fi
  # shellcheck disable=SC2086
  cmake --build "$tree" -j "$jobs" --target $targets >> "$tree/release-build.log" 2>&1 ||
    fail "building $tree failed (see $tree/release-build.log)"
}
build_tree "$build/win32" "KorvaneUpdate korvane-pack" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake"
build_tree "$build/linux" korvane-pack
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/linux/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/linux/CMakeCache.txt"

# Signs IN into OUT, or copies it when no key is given.
sign() {
  if [ -z "$SIGN_PKCS12" ]; then
    cp "$1" "$2"
    return
  fi
  rm -f "$2"
  set -- sign -pkcs12 "$SIGN_PKCS12" -h sha256 -n Korvane -in "$1" -out "$2"
  [ -z "$SIGN_PASSWORD_FILE" ] || set -- "$@" -readpass "$SIGN_PASSWORD_FILE"
  if [ -n "$SIGN_TIMESTAMP_URL" ]; then
    set -- "$@" -ts "$SIGN_TIMESTAMP_URL"
  else
    set -- "$@" -time "$SOURCE_DATE_EPOCH"
  fi
  osslsigncode "$@" > "$build/sign.log" 2>&1 || {
    cat "$build/sign.log" >&2
    fail "signing failed"
  }
}

# A readme as Windows editors read it everywhere: UTF-8 with a byte-order
# mark, CRLF line ends.
put_text() {
  printf '\357\273\277' > "$2"
  sed 's/$/\r/' "$1" >> "$2"
}

# Zips the content of folder DIR into ZIP: entries in byte order, no folder
# entries, no extra fields (-X), every time SOURCE_DATE_EPOCH (in UTC, as
# zip writes local time), programs 755, the rest 644.
put_zip() {
  find "$1" -type f -exec chmod 644 {} +
  find "$1" -type f \( -name '*.exe' -o -name korvane-pack \) -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$2"
  (cd "$1" && find . -type f | sed 's|^\./||' | sort | zip -q -X -D -9 "$2" -@)
}

stage=$build/stage
rm -rf "$stage"
update=$stage/update
pack_windows=$stage/pack-windows/korvane-pack-$version
pack_linux=$stage/pack-linux/korvane-pack-$version
mkdir -p "$update" "$pack_windows" "$pack_linux"
sign "$build/win32/bin/KorvaneUpdate.exe" "$update/KorvaneUpdate.exe"
put_text "$src/release/KorvaneUpdate.txt" "$update/KorvaneUpdate.txt"
sign "$build/win32/bin/korvane-pack.exe" "$pack_windows/korvane-pack.exe"
put_text "$src/release/korvane-pack.txt" "$pack_windows/README.txt"
cp "$build/linux/bin/korvane-pack" "$pack_linux/korvane-pack"
cp "$src/release/korvane-pack.txt" "$pack_linux/README.txt"

names="korvane-update-$version.zip korvane-pack-$version-windows.zip korvane-pack-$version-linux.zip"
put_zip "$update" "$dist/korvane-update-$version.zip"
put_zip "$stage/pack-windows" "$dist/korvane-pack-$version-windows.zip"
put_zip "$stage/pack-linux" "$dist/korvane-pack-$version-linux.zip"
# shellcheck disable=SC2086
(cd "$dist" && sha256sum $names > SHA256SUMS)

if [ -n "$SIGN_PKCS12" ]; then
  echo "release $version in $dist: both exes signed with $(basename "$SIGN_PKCS12")"
else
  echo "release $version in $dist: the exes are NOT signed (give SIGN_PKCS12 and SIGN_PASSWORD_FILE to sign them)"
fi
