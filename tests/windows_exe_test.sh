#!/usr/bin/env bash
# tumble.exe is a console-subsystem program (subsystem 3, so Windows gives
# it a console and `main`) that imports only DLLs every Windows has: none of
# the compiler's run-time DLLs, no Allegro DLL.
# Usage: tests/windows_exe_test.sh TUMBLE.EXE OBJDUMP
set -euo pipefail
exe=$1 objdump=$2
headers=$("$objdump" -p "$exe")

# DLLs that come with Windows itself.
system_dlls=" kernel32.dll user32.dll gdi32.dll comdlg32.dll ole32.dll advapi32.dll shell32.dll
  dinput.dll ddraw.dll dsound.dll winmm.dll opengl32.dll glu32.dll msvcrt.dll "
failed=0

subsystem=$(awk '$1 == "Subsystem" {print $2}' <<<"$headers")
if [[ $subsystem != 00000003 ]]; then
  echo "FAIL: subsystem is '$subsystem', not 00000003 (Windows CUI, a console program)"
  failed=1
fi

mapfile -t dlls < <(awk '$1 == "DLL" && $2 == "Name:" {print tolower($3)}' <<<"$headers")
if (( ${#dlls[@]} == 0 )); then
  echo "FAIL: no imported DLLs found in $exe"
  failed=1
fi
for dll in "${dlls[@]}"; do
  if ! tr -s ' \n' '\n' <<<"$system_dlls" | grep -qxF -- "$dll"; then
    echo "FAIL: imports $dll, which is not part of Windows"
    failed=1
  fi
done
echo "imports: ${dlls[*]}"
exit $failed
