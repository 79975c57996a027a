#!/bin/sh
# Checks that an exe imports only DLLs that every Windows ships, so the release
# runs without installing anything (no libgcc, libstdc++, winpthread or zlib
# DLL).  usage: check_imports.sh OBJDUMP EXE
set -e
objdump=$1
exe=$2
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r' | sort -u)
[ -n "$dlls" ] || { echo "no import table read from $exe" >&2; exit 1; }
status=0
for dll in $dlls; do
  case $(echo "$dll" | tr A-Z a-z) in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comdlg32.dll | msvcrt.dll)
      echo "ok    $dll" ;;
    *)
      echo "FAIL  $dll is not a system DLL" >&2
      status=1 ;;
  esac
done
exit $status
