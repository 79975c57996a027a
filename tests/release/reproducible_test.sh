#!/bin/sh
# make release, twice, from two copies of the sources in two folders of
# different depths, each signed with the same throwaway key: every program
# and every file of dist must be the same bytes. Then the signatures: both
# exes verify against the throwaway authority, a changed byte fails the
# check, and a release made without a key says so and carries unsigned exes.
#   reproducible_test.sh SRC WORK
# Leaves the signed release in WORK/one/dist and the authority in WORK/key
# for the scenario that runs the signed updater. Without osslsigncode the
# releases are made and compared unsigned, and the signing checks are
# skipped with a line that says so.
set -e
src=$(cd "$1" && pwd)
work=$2
started=$(date +%s)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() {
  echo "FAIL: $*"
  exit 1
}

SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
export SOURCE_DATE_EPOCH JOBS=2
unset SIGN_PKCS12 SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL
if command -v osslsigncode > /dev/null; then
  sh "$src/tests/release/make_test_key.sh" "$work/key"
  for secret in ca.key publisher.key publisher.p12 password.txt; do
    [ "$(stat -c %a "$work/key/$secret")" = 600 ] ||
      fail "the test's $secret is readable by others ($(stat -c %a "$work/key/$secret"))"
  done
  signing="SIGN_PKCS12=$work/key/publisher.p12 SIGN_PASSWORD_FILE=$work/key/password.txt"
else
  echo "SKIPPED (signing): osslsigncode is missing (tools/install-deps.sh release); the releases are compared unsigned"
  signing=""
fi

# The working tree's files that git knows or would take, as a fresh clone of
# them would have them.
copy_sources() {
  mkdir -p "$1"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2> /dev/null) | tar -xf - -C "$1"
}
release() {
  copy_sources "$1/src"
  # shellcheck disable=SC2086
  env $signing sh "$1/src/release/make_release.sh" "$1/src" "$1/build" "$1/dist"
}
# An earlier release's zip in DIST is gone afterwards (the count below).
mkdir -p "$work/one/dist"
echo "an earlier release" > "$work/one/dist/korvane-update-0.0.1.zip"
release "$work/one"
release "$work/second/folder/deeper"

# Every file of both releases, by its place in the release.
compared=0
for file in build/win32/bin/KorvaneUpdate.exe build/win32/bin/korvane-pack.exe build/linux/bin/korvane-pack \
  $(cd "$work/one" && find dist build/stage -type f | sort); do
  [ -f "$work/second/folder/deeper/$file" ] || fail "$file is missing from the second release"
  cmp "$work/one/$file" "$work/second/folder/deeper/$file" ||
    fail "$file differs between two releases of the same sources"
  compared=$((compared + 1))
done
[ "$(ls "$work/one/dist" | wc -l)" -eq 4 ] || fail "dist holds $(ls "$work/one/dist") rather than three zips and SHA256SUMS"
(cd "$work/one/dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the zips"
# Each zip holds what the README says (entries sorted).
holds() {
  listed=$(unzip -Z1 "$1" | tr '\n' ' ')
  [ "$listed" = "$2" ] || fail "$(basename "$1") holds $listed rather than $2"
}
holds "$(echo "$work/one/dist"/korvane-update-*.zip)" 'KorvaneUpdate.exe KorvaneUpdate.txt '
for zip in "$work/one/dist"/korvane-pack-*-windows.zip "$work/one/dist"/korvane-pack-*-linux.zip; do
  folder=$(basename "$zip" .zip | sed 's/-windows$//; s/-linux$//')
  case "$zip" in
    *-windows.zip) holds "$zip" "$folder/README.txt $folder/korvane-pack.exe " ;;
    *) holds "$zip" "$folder/README.txt $folder/korvane-pack " ;;
  esac
done
echo "$compared files the same bytes in both releases"
# What makes them so: no link time in the PE headers, no build folder's path
# in any program.
for exe in KorvaneUpdate.exe korvane-pack.exe; do
  i686-w64-mingw32-objdump -p "$work/one/build/win32/bin/$exe" | grep -q 'Time/Date.*1970' ||
    fail "$exe carries a link time: $(i686-w64-mingw32-objdump -p "$work/one/build/win32/bin/$exe" | grep Time/Date)"
done
for program in win32/bin/KorvaneUpdate.exe win32/bin/korvane-pack.exe linux/bin/korvane-pack; do
  if grep -q -F -e "$work/one" "$work/one/build/$program"; then fail "$program holds the path of its build folder"; fi
done

if [ -n "$signing" ]; then
  mkdir -p "$work/check"
  unzip -q -o -j "$work/one/dist/korvane-update-*.zip" KorvaneUpdate.exe -d "$work/check"
  unzip -q -o -j "$work/one/dist/korvane-pack-*-windows.zip" '*/korvane-pack.exe' -d "$work/check"
  for exe in KorvaneUpdate.exe korvane-pack.exe; do
    osslsigncode verify -CAfile "$work/key/ca.crt" -in "$work/check/$exe" > "$work/check/$exe.log" 2>&1 ||
      fail "$exe does not verify: $(cat "$work/check/$exe.log")"
    grep -q 'Message digest algorithm *: SHA256' "$work/check/$exe.log" || fail "$exe is not signed with SHA-256"
    # One byte of the program changed, well inside its code.
    cp "$work/check/$exe" "$work/check/changed-$exe"
    byte=$(od -An -tu1 -j 4096 -N 1 "$work/check/$exe" | tr -d ' ')
    printf "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$work/check/changed-$exe" bs=1 seek=4096 conv=notrunc 2> /dev/null
    if osslsigncode verify -CAfile "$work/key/ca.crt" -in "$work/check/changed-$exe" > /dev/null 2>&1; then
      fail "$exe with one byte changed still verifies"
    fi
  done
  echo "both exes signed (SHA-256) and verified; one changed byte fails the check"

  # The same release without a key: one line says so, and the exes carry no
  # signature (the signed release is kept for the signed updater's scenario).
  sh "$work/one/src/release/make_release.sh" "$work/one/src" "$work/one/build" "$work/unsigned" > "$work/unsigned.log"
  cat "$work/unsigned.log"
  grep -q 'NOT signed' "$work/unsigned.log" || fail "an unsigned release does not say so"
  unzip -q -o -j "$work/unsigned/korvane-update-*.zip" KorvaneUpdate.exe -d "$work/unsigned/check"
  cmp "$work/unsigned/check/KorvaneUpdate.exe" "$work/one/build/win32/bin/KorvaneUpdate.exe" ||
    fail "the unsigned release's updater is not the program as built"
fi
# What make release refuses, before it builds anything.
refused() {
  label=$1
  expected=$2
  shift 2
  if "$@" > "$work/refused.log" 2>&1; then fail "$label: the release was made"; fi
  grep -q -e "$expected" "$work/refused.log" || fail "$label: it says $(cat "$work/refused.log")"
}
# A failing release leaves no earlier release's zips behind to be taken for
# its own.
mkdir -p "$work/failed"
cp "$work/one/dist"/* "$work/failed/"
refused "an unreadable key" "cannot read SIGN_PKCS12" \
  env SIGN_PKCS12="$work/no-such.p12" sh "$src/release/make_release.sh" "$work/one/src" "$work/one/build" "$work/failed"
[ -z "$(ls -A "$work/failed")" ] || fail "a failed release left $(ls "$work/failed")"
# A DIST that holds other files is not emptied.
mkdir -p "$work/other"
echo "the publisher's notes" > "$work/other/notes.txt"
refused "a DIST with other files" "holds files that are no release's" \
  sh "$src/release/make_release.sh" "$work/one/src" "$work/one/build" "$work/other"
[ -f "$work/other/notes.txt" ] || fail "a release deleted a file that was no release's"
# A checkout with changes not committed is refused, unless told.
mkdir -p "$work/dirty"
(cd "$work/one/src" && tar -cf - .) | tar -xf - -C "$work/dirty"
git -C "$work/dirty" init -q
git -C "$work/dirty" add -A
git -C "$work/dirty" -c user.name=test -c user.email=test@example.invalid commit -q -m sources
echo "a change" >> "$work/dirty/README.md"
refused "a checkout with changes" "changes not committed" \
  sh "$work/dirty/release/make_release.sh" "$work/dirty" "$work/dirty-build" "$work/dirty-dist"
[ ! -d "$work/dirty-build/win32" ] || fail "a refused checkout was built"
echo "refused: an unreadable key (no older zips left), a DIST with other files, a checkout with changes"
echo "PASS ($(($(date +%s) - started)) s)"
