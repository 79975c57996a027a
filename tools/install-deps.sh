#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
set -e
packages="cmake make g++ zlib1g-dev libgtest-dev clang libclang-rt-dev libbenchmark-dev xdelta3"
# --- Windows updater: mingw-w64 cross compilers, static zlib, Wine in a virtual
# display with the Japanese locale and a Japanese font.
packages="$packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64"
packages="$packages libz-mingw-w64-dev wine wine64 xvfb xauth locales fonts-ipafont-gothic"
# --- end of the Windows updater's packages
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing
fi
# Wine takes the ANSI code page 932 from the ja_JP.UTF-8 locale, and glibc needs
# it to put Shift-JIS file names on the disk.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  echo "generating the ja_JP.UTF-8 locale"
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
