#!/usr/bin/env bash
# The DLLs each Windows program imports. They are loaded before the
# program's first line runs, so its call to SetDefaultDllDirectories cannot
# steer them, and the programs live in the notes folder, where others may
# put a DLL of the same name. Each import must therefore be a Known DLL on
# every Windows the programs support (7 to 11), which Windows maps from the
# system folder whatever lies beside the program, or the common controls,
# which the program's manifest binds to the system's side-by-side copy.
# Usage: imports_test.sh OBJDUMP EXE...
set -euo pipefail
objdump=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }
# KnownDLLs present in Windows 7 and in Windows 10 and 11.
known=(advapi32 comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32
  psapi sechost setupapi shell32 shlwapi user32 wldap32 ws2_32)
passed=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | tr -d '\r')
  [ -n "$imports" ] || fail "$exe: no imports found"
  for dll in $imports; do
    name=${dll%.dll}
    if [ "$name" = comctl32 ]; then
      grep -aq 'Microsoft.Windows.Common-Controls' "$exe" ||
        fail "$exe imports comctl32.dll without a manifest that takes it from the system"
    elif [[ " ${known[*]} " != *" $name "* ]]; then
      fail "$exe imports $dll, which Windows may load from the program's folder"
    fi
    passed=$((passed + 1))
  done
done
echo "$passed passed, 0 failed"
