#!/bin/sh
# Checks the PE header of a Windows program for the protections that a
# program started with administrator rights must carry: ASLR (DYNAMIC_BASE),
# DEP (NX_COMPAT), TERMINAL_SERVICE_AWARE and, for an x86_64 program,
# HIGH_ENTROPY_VA (cmake/mingw-common.cmake sets them).
#   usage: check_pe_flags.sh OBJDUMP EXE
set -e
objdump=$1
exe=$2
dump=$("$objdump" -p "$exe" | tr -d '\r')
format=$(echo "$dump" | sed -n 's/.*file format //p' | head -n 1)
value=$(echo "$dump" | sed -n 's/^DllCharacteristics[[:space:]]*//p')
[ -n "$value" ] || { echo "no DllCharacteristics read from $exe" >&2; exit 1; }
echo "$exe: $format, DllCharacteristics $value"
# The flags' bits, as the PE format defines them.
set -- DYNAMIC_BASE 0x40 NX_COMPAT 0x100 TERMINAL_SERVICE_AWARE 0x8000
[ "$format" = pei-x86-64 ] && set -- "$@" HIGH_ENTROPY_VA 0x20
status=0
while [ $# -gt 0 ]; do
  if [ $((0x$value & $2)) -ne 0 ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1 is not set" >&2
    status=1
  fi
  shift 2
done
exit $status
