#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
set -e
packages="cmake make g++ zlib1g-dev libgtest-dev clang libclang-rt-dev libbenchmark-dev xdelta3"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
