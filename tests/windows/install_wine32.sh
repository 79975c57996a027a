#!/bin/sh
# Installs the 32-bit Wine that runs the i686 release in the tests: Debian's
# i386 packages wine32, libwine and wine32-preloader, of the same version as
# the installed 64-bit Wine. Run as root, after the 64-bit Wine is installed.
#   install_wine32.sh ROOT
#
# Where this kernel runs 32-bit code, the packages are installed system-wide
# (dpkg --add-architecture i386). Where it does not, nothing of the system
# changes: the packages and their i386 libraries are unpacked into the private
# folder ROOT with a private apt configuration, and the static qemu-i386 of
# bookworm-backports' qemu-user (QEMU 10; bookworm's own 7.2 crashed Wine's
# helper processes now and then) beside them. Wine starts each 32-bit process
# by running <bindir>/wine-preloader, so that file becomes a script that runs
# the real preloader under qemu-i386, and every process of the prefix stays
# under emulation without a binfmt_misc registration. ROOT/wine starts a
# program. Nothing is done when the same version is there already.
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_env.sh"
mkdir -p "$1"
root=$(cd "$1" && pwd)
version=$(dpkg-query -W -f='${Version}' libwine:amd64 2> /dev/null) || {
  echo "install_wine32.sh: the 64-bit Wine (libwine:amd64) is not installed" >&2
  exit 1
}
export DEBIAN_FRONTEND=noninteractive
kind=$(wine32_kind "$root")

if [ "$kind" = native ]; then
  installed=yes
  for p in wine32:i386 libwine:i386 wine32-preloader:i386; do
    [ "$(dpkg-query -W -f='${Status} ${Version}' "$p" 2> /dev/null)" = "install ok installed $version" ] ||
      installed=""
  done
  [ -z "$installed" ] || exit 0
  echo "32-bit Wine, native: installing wine32, libwine and wine32-preloader for i386"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  # The 64-bit Wine comes along, so that both stay of one version.
  apt-get install -y -qq --no-install-recommends wine32:i386 libwine:i386 wine32-preloader:i386 \
    libwine:amd64 wine64:amd64
  exit 0
fi

stamp="wine $version, qemu-user from bookworm-backports"
if [ -f "$root/complete" ] && [ "$(cat "$root/complete")" = "$stamp" ]; then
  exit 0
fi
echo "32-bit Wine under qemu-i386: setting up $root"
# Only a folder that this script made (or an empty one) is replaced.
if [ -n "$(ls -A "$root")" ] && [ ! -f "$root/.korvane-wine32" ] && [ ! -f "$root/complete" ]; then
  echo "install_wine32.sh: $root holds other files; not replacing it" >&2
  exit 1
fi
rm -rf "$root"
mkdir -p "$root"
: > "$root/.korvane-wine32"

# A private apt configuration per architecture: its own sources, lists, cache
# and an empty status file, so that apt resolves every dependency as for an
# empty system and only downloads.
private_apt() {
  dir="$root/.apt-$1"
  mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
  : > "$dir/status"
  printf '%s\n' "$2" > "$dir/sources.list"
  cat > "$dir/apt.conf" << EOF
APT::Architecture "$1";
APT::Architectures { "$1"; };
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Dir::State "$dir";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir";
Dir::Cache::archives "$dir/archives";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/preferences.d";
EOF
  APT_CONFIG="$dir/apt.conf" apt-get update -qq
}
keyring="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
private_apt i386 "deb [$keyring] http://deb.debian.org/debian bookworm main
deb [$keyring] http://deb.debian.org/debian bookworm-updates main
deb [$keyring] http://deb.debian.org/debian-security bookworm-security main"
APT_CONFIG="$root/.apt-i386/apt.conf" apt-get install -y -qq --download-only \
  "wine32=$version" "libwine=$version" "wine32-preloader=$version" > /dev/null || {
  echo "install_wine32.sh: the i386 packages of Wine $version cannot be had; bring the 64-bit Wine" \
    "up to date (apt-get install wine64) and run this again" >&2
  exit 1
}
for deb in "$root"/.apt-i386/archives/*.deb; do dpkg-deb -x "$deb" "$root"; done

private_apt amd64 "deb [$keyring] http://deb.debian.org/debian bookworm-backports main"
(cd "$root/.apt-amd64/archives" && APT_CONFIG="$root/.apt-amd64/apt.conf" apt-get download -qq qemu-user/bookworm-backports)
dpkg-deb --fsys-tarfile "$root"/.apt-amd64/archives/qemu-user_*.deb | tar -x -O ./usr/bin/qemu-i386 > "$root/qemu-i386"
chmod 755 "$root/qemu-i386"
rm -rf "$root/.apt-i386" "$root/.apt-amd64"

# What libwine's maintainer script does on installation: zlib1.dll of
# libz-mingw-w64, marked as a Wine builtin DLL, where Wine looks for it.
for pair in i686:i386 x86_64:x86_64; do
  in="$root/usr/${pair%%:*}-w64-mingw32/lib/zlib1.dll"
  out="$root/usr/lib/i386-linux-gnu/wine/${pair##*:}-windows/zlib1.dll"
  {
    head -c 64 "$in"
    printf 'Wine builtin DLL'
    printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
    tail -c +97 "$in"
  } > "$out"
done
ldconfig -r "$root"
# Under qemu-i386 -L ROOT, a path that exists in ROOT hides the host's: without
# these, the host's fonts (the Japanese one) and its font configuration count.
rm -rf "$root/usr/share/fonts" "$root/etc/fonts"

rm -f "$root/usr/lib/wine/wine-preloader"
cat > "$root/usr/lib/wine/wine-preloader" << EOF
#!/bin/sh
exec "$root/qemu-i386" -L "$root" "$root/usr/lib/wine/wine-preloader.static" "\$@"
EOF
cat > "$root/wine" << EOF
#!/bin/sh
exec "$root/usr/lib/wine/wine-preloader" "$root/usr/lib/wine/wine" "\$@"
EOF
chmod 755 "$root/usr/lib/wine/wine-preloader" "$root/wine"

got=$("$root/qemu-i386" -L "$root" "$root/usr/lib/wine/wine" --version)
echo "  $got under $("$root/qemu-i386" --version | head -n 1)"
printf '%s\n' "$stamp" > "$root/complete"
