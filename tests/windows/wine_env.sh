# Sourced by the Windows tests' scripts: which Wine runs which build, and how.
#
#   wine32_kind [DIR]  prints "native" when this kernel runs 32-bit x86 code,
#                      "qemu" when it does not (a 32-bit program then fails with
#                      "Exec format error"); tried with a program written into
#                      DIR (default $TMPDIR or /tmp), which must allow running
#                      programs
#   wine32_says        "native" or "under qemu-i386", after use_wine32
#   use_wine64 PREFIX  sets $wine and $wineserver for the x86_64 build
#   use_wine32 PREFIX ROOT
#                      the same for the i686 release: Debian's 32-bit Wine,
#                      installed as i386 packages where the kernel runs it,
#                      else kept in the private ROOT and run under qemu-i386
#                      (tests/windows/install_wine32.sh makes both); sets
#                      $wine32_mode too, and fails with a message when that
#                      Wine is missing
#
# Both leave WINEPREFIX, the Japanese locale (code page 932) and a quiet Wine
# in the environment. KORVANE_LOCALE (en_US or zh_CN; run_wine.sh sets it for
# a scenario run as on an English or a Chinese Windows) takes the place of the
# Japanese locale, also in the scripts that this one's callers start.

export WINEDEBUG=-all LC_ALL="${KORVANE_LOCALE:-ja_JP}.UTF-8" LANG="${KORVANE_LOCALE:-ja_JP}.UTF-8"
# No Mono or Gecko: nothing is downloaded or offered while a prefix is made.
# KORVANE_DLL_OVERRIDES adds a scenario's own (run_wine.sh).
export WINEDLLOVERRIDES="mscoree,mshtml=${KORVANE_DLL_OVERRIDES:+;$KORVANE_DLL_OVERRIDES}"

# A 97-byte i386 Linux program that only exits with status 42 (ELF header,
# one loadable segment, then: mov eax, 1; mov ebx, 42; int 0x80; nop). Run
# directly, never through an emulator: only a kernel that runs 32-bit code
# gives 42.
wine32_kind() {
  probe=$(mktemp "${1:-${TMPDIR:-/tmp}}/korvane-i386-probe.XXXXXX")
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000' > "$probe"
  printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000' >> "$probe"
  printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000' >> "$probe"
  printf '\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010' >> "$probe"
  printf '\000\200\004\010\141\000\000\000\141\000\000\000\005\000\000\000' >> "$probe"
  printf '\000\020\000\000\270\001\000\000\000\273\052\000\000\000\315\200\220' >> "$probe"
  chmod 700 "$probe"
  status=0
  "$probe" > /dev/null 2>&1 || status=$?
  rm -f "$probe"
  if [ "$status" = 42 ]; then echo native; else echo qemu; fi
}

wine32_says() {
  if [ "$wine32_mode" = native ]; then echo native; else echo "under qemu-i386"; fi
}

use_wine64() {
  export WINEPREFIX="$1"
  unset WINEARCH
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver64
  [ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
}

use_wine32() {
  export WINEPREFIX="$1" WINEARCH=win32
  # The same Wine's 64-bit server serves 32-bit processes too.
  wineserver=/usr/lib/wine/wineserver64
  [ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
  mkdir -p "$(dirname "$1")"
  wine32_mode=$(wine32_kind "$(dirname "$1")")
  if [ "$wine32_mode" = native ]; then
    wine=/usr/lib/wine/wine
    if [ ! -x "$wine" ] || [ ! -e /usr/lib/wine/wine-preloader ]; then
      echo "32-bit Wine is not installed (the i386 packages wine32, libwine, wine32-preloader):" \
        "run tools/install-deps.sh windows-tests" >&2
      return 1
    fi
  else
    # The private root's launcher runs Wine's preloader under qemu-i386; every
    # process that Wine starts goes the same way (see install_wine32.sh).
    wine="$2/wine"
    if [ ! -x "$wine" ] || [ ! -f "$2/complete" ]; then
      echo "32-bit Wine under qemu-i386 is not set up in $2: run tools/install-deps.sh windows-tests" >&2
      return 1
    fi
  fi
}

# Ends every Wine process of the prefix. Each run starts its own Wine session:
# one started without a display (the prefix's creation, the resource checks)
# would otherwise keep serving the next run, whose windows then cannot be
# created.
stop_wine() {
  "$wineserver" -k 2> /dev/null || true
  "$wineserver" -w 2> /dev/null || true
}

# A Linux path as Wine's drive Z: sees it.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
