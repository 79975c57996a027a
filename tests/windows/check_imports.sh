#!/bin/sh
# Checks that an exe imports only DLLs that every Windows ships, so the release
# runs without installing anything (no libgcc, libstdc++, winpthread or zlib
# DLL), and only known DLLs: those of the KnownDLLs list of Windows 7 and later
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), which
# the loader takes from the system folder whatever the search order, so that
# no DLL planted beside the program (a Downloads folder) is loaded before its
# first line restricts the search (shell/program_entry.cc). Any other DLL is
# refused: the program must load it at run time by its full system path. With
# "wide" (the updater), also that every text it shows or reads goes
# through the wide calls: no ANSI ("A") function of user32 or comdlg32, no
# ANSI registry call nor FormatMessageA, and the wide ones that the dialog,
# its message boxes, the open-file dialog, the registry lookup and the
# system's descriptions of errors use.
#   usage: check_imports.sh OBJDUMP EXE [wide]
set -e
objdump=$1
exe=$2
dump=$("$objdump" -p "$exe" | tr -d '\r')
dlls=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
[ -n "$dlls" ] || { echo "no import table read from $exe" >&2; exit 1; }
status=0
for dll in $dlls; do
  # Those of the KnownDLLs list (Windows 7 and later) that a program of this
  # project may import.
  case $(echo "$dll" | tr A-Z a-z) in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comdlg32.dll | shell32.dll | msvcrt.dll | ole32.dll | \
      oleaut32.dll | shlwapi.dll | ws2_32.dll | imm32.dll | psapi.dll | setupapi.dll | rpcrt4.dll)
      echo "ok    $dll" ;;
    *)
      echo "FAIL  $dll is not a known DLL that the system loads from its own folder" >&2
      status=1 ;;
  esac
done
[ "$3" = wide ] || exit $status

# "DLL function" for every imported function.
imports=$(echo "$dump" | awk '
  /DLL Name:/ { dll = tolower($3); next }
  /^[[:space:]]*$/ { next }
  dll != "" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }')
ansi=$(echo "$imports" | awk '
  ($1 == "user32.dll" || $1 == "comdlg32.dll") && $2 ~ /A$/ { print $2 }
  $1 == "advapi32.dll" && $2 ~ /^Reg.*A$/ { print $2 }
  $1 == "kernel32.dll" && $2 == "FormatMessageA" { print $2 }')
for name in $ansi; do
  echo "FAIL  $name: an ANSI call, which reads texts in the system's code page" >&2
  status=1
done
for name in CreateDialogParamW SetDlgItemTextW MessageBoxW GetMessageW DispatchMessageW GetOpenFileNameW \
  RegOpenKeyExW RegQueryValueExW FormatMessageW; do
  if echo "$imports" | awk -v name="$name" '$2 == name { found = 1 } END { exit !found }'; then
    echo "ok    $name"
  else
    echo "FAIL  $name is not imported: the wide call is expected" >&2
    status=1
  fi
done
exit $status
