#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
#   tools/install-deps.sh [GROUP...]        (no group: native)
#
#   native          compilers, zlib, GoogleTest, clang, clang-format, Google
#                   Benchmark, xdelta3, Nettle (SHA-256, signatures), openssl
#                   (the signing keys' tests):
#                   the native tree, the sanitizer trees, the fuzzers, the
#                   benchmarks and make demo
#   windows         the mingw-w64 cross compilers and static zlib: build/win32
#                   and build/win64
#   wine            Wine in a virtual display, with the Japanese locale and a
#                   Japanese font: the Windows tests and make demo-windows
#   wine32          32-bit Wine for the tests of the i686 release (after wine):
#                   Debian's i386 packages where the kernel runs 32-bit code,
#                   else the same packages in a private folder
#                   ($KORVANE_WINE32_ROOT, default build/i386-wine) run under
#                   qemu-i386 (tests/windows/install_wine32.sh)
#   windows-tests   windows, wine and wine32
#   release         zip, unzip, osslsigncode and openssl: make release, its
#                   signing and the release test
#
# make test installs every group; make demo only the native one; make release
# native, windows and release.
set -e
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- native

groups=""
for group in "$@"; do
  case "$group" in
    windows-tests) groups="$groups windows wine wine32" ;;
    *) groups="$groups $group" ;;
  esac
done

packages=""
wine32=""
for group in $groups; do
  case "$group" in
    native)
      packages="$packages cmake make g++ zlib1g-dev libgtest-dev clang libclang-rt-dev libbenchmark-dev xdelta3 nettle-dev"
      packages="$packages clang-format openssl" ;;
    windows)
      packages="$packages cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686"
      packages="$packages binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest" ;;
    wine)
      packages="$packages wine wine64 xvfb xauth locales fonts-ipafont-gothic" ;;
    wine32)
      packages="$packages wine wine64 xvfb xauth locales fonts-ipafont-gothic"
      wine32=yes ;;
    release)
      packages="$packages zip unzip osslsigncode openssl" ;;
    *)
      echo "install-deps.sh: unknown group '$group' (native, windows, wine, wine32, windows-tests, release)" >&2
      exit 2 ;;
  esac
done

missing=""
for p in $packages; do
  case " $missing " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing
fi

case " $packages " in
  *" locales "*)
    # Wine takes the ANSI code page 932 from the ja_JP.UTF-8 locale, and glibc
    # needs it to put Shift-JIS file names on the disk.
    # The tests also run the updater as on an English (code page 1252) and a
    # Chinese (code page 936) Windows.
    for name in ja_JP en_US zh_CN; do
      if ! locale -a 2> /dev/null | grep -qi "^$name\.utf-\?8\$"; then
        echo "generating the $name.UTF-8 locale"
        localedef -i $name -f UTF-8 $name.UTF-8
      fi
    done ;;
esac

if [ -n "$wine32" ]; then
  sh "$here/../tests/windows/install_wine32.sh" "${KORVANE_WINE32_ROOT:-$here/../build/i386-wine}"
fi
