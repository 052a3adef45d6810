#!/usr/bin/env bash
# tumble.exe as Windows and a Windows user see it, read from the file:
# - a console-subsystem program (subsystem 3, so Windows gives it a console
#   and `main`) that imports only DLLs every Windows has: none of the
#   compiler's run-time DLLs, no Allegro DLL;
# - hardened: the DllCharacteristics flags below, and stack protection;
# - its icon group, named as Allegro's window class loads it and the first,
#   in every size, of the desktop icon's picture (transparent background);
# - its version information, and a manifest Windows can read, with the
#   settings tumble declares;
# - its debug information in TUMBLE.EXE.debug beside it, found by the name
#   and checksum in tumble.exe, and naming no folder of the checkout.
# Usage: tests/windows_exe_test.sh TUMBLE.EXE OBJDUMP VERSION SOURCE_DIR
set -euo pipefail
exe=$1 objdump=$2 version=$3 source_dir=$4
debug=$exe.debug
headers=$("$objdump" -p "$exe")
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# expect_each WHAT GETTER ROW...: each ROW is "KEY|VALUE", and GETTER KEY
# must print VALUE.
expect_each() {
  local what=$1 getter=$2 row key want got
  shift 2
  for row in "$@"; do
    key=${row%%|*} want=${row#*|}
    got=$("$getter" "$key")
    [[ $got == "$want" ]] || fail "$what: $key is '$got', not '$want'"
  done
}

# ---- What it is and what it imports --------------------------------------------
# DLLs that come with Windows itself.
system_dlls=" kernel32.dll user32.dll gdi32.dll comdlg32.dll ole32.dll advapi32.dll shell32.dll
  dinput.dll ddraw.dll dsound.dll winmm.dll opengl32.dll glu32.dll msvcrt.dll "

subsystem=$(awk '$1 == "Subsystem" {print $2}' <<<"$headers")
[[ $subsystem == 00000003 ]] ||
  fail "subsystem is '$subsystem', not 00000003 (Windows CUI, a console program)"

mapfile -t dlls < <(awk '$1 == "DLL" && $2 == "Name:" {print tolower($3)}' <<<"$headers")
(( ${#dlls[@]} > 0 )) || fail "no imported DLLs found in $exe"
for dll in "${dlls[@]}"; do
  [[ $system_dlls == *[[:space:]]"$dll"[[:space:]]* ]] || fail "imports $dll, which is not part of Windows"
done
echo "imports: ${dlls[*]}"

# ---- Hardening ------------------------------------------------------------------
characteristics=$((16#$(awk '$1 == "DllCharacteristics" {print $2}' <<<"$headers")))
# flag, value, and what it is for
hardening_flags=(
  "HIGH_ENTROPY_VA 0x0020 its random addresses span the whole 64-bit address space"
  "DYNAMIC_BASE 0x0040 Windows loads it at a random address (ASLR)"
  "NX_COMPAT 0x0100 Windows never runs its data as code (DEP)"
  "TERMINAL_SERVER_AWARE 0x8000 a remote session runs it without the shims for old programs"
)
for row in "${hardening_flags[@]}"; do
  read -r name bit what <<<"$row"
  (( characteristics & bit )) || fail "DllCharacteristics lacks $name ($bit), by which $what"
done
printf 'DllCharacteristics: 0x%04x\n' "$characteristics"

# ---- The icon ---------------------------------------------------------------------
resources=$(wrestool -l "$exe" 2>/dev/null || true)
# Explorer shows the first icon group; Allegro's window class loads the one
# named allegro_icon (resource names are matched without regard to case,
# and windres stores them in capitals).
first_group=$(awk '/--type=14 / {print $2; exit}' <<<"$resources")
if [[ $first_group != "--name='ALLEGRO_ICON'" ]]; then
  fail "the first icon group is '${first_group:-none}', not ALLEGRO_ICON"
else
  wrestool -x --type=14 --name=ALLEGRO_ICON "$exe" >"$work/tumble.ico"
  sizes=$(icotool -l "$work/tumble.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 .*/\1/p' |
          sort -n | tr '\n' ' ')
  [[ $sizes == "16 32 48 64 256 " ]] || fail "the icon's sizes are '$sizes', not 16 32 48 64 256"
  # The 64-pixel one is the desktop's 64-pixel icon, transparent background
  # and all, within what a re-encoding moves.
  desktop_icon=$source_dir/data/icons/hicolor/64x64/apps/tumble.png
  icotool -x --width=64 --height=64 -o "$work/icon-64.png" "$work/tumble.ico" 2>/dev/null || true
  differing=$(compare -metric AE -fuzz 2% "$desktop_icon" "$work/icon-64.png" null: 2>&1) ||
    fail "the 64x64 icon is not the desktop icon's picture: $differing"
fi

# ---- The version information -------------------------------------------------------
# VS_VERSIONINFO's strings are UTF-16: each key, then its value.
wrestool -x --raw --type=16 --name=1 "$exe" >"$work/version" 2>/dev/null || true
strings -e l "$work/version" >"$work/strings" || true
value() { awk -v key="$1" 'found {print; exit} $0 == key {found = 1}' "$work/strings"; }
copyright=$(grep -m1 '^Copyright ' "$source_dir/LICENSE")
# key and the value it must have
version_strings=(
  "ProductName|tumble"
  "FileVersion|$version"
  "ProductVersion|$version"
  "OriginalFilename|tumble.exe"
  "LegalCopyright|$copyright"
)
expect_each "version information" value "${version_strings[@]}"
[[ $(value FileDescription) == *tumble* ]] ||
  fail "version information: FileDescription '$(value FileDescription)' does not name tumble"
# The fixed part: FILEVERSION as two 32-bit words after its signature.
IFS=. read -r major minor patch <<<"$version"
fixed=$(od -An -v -tx4 -w4 "$work/version" |
        awk '$1 == "feef04bd" {getline; getline; ms = $1; getline; print ms, $1; exit}')
want_fixed=$(printf '%08x %08x' $((major << 16 | minor)) $((patch << 16)))
[[ $fixed == "$want_fixed" ]] ||
  fail "version information: FILEVERSION words are '$fixed', not '$want_fixed' ($version.0)"

# ---- The manifest -------------------------------------------------------------------
# Windows refuses to start a program whose manifest it cannot read.
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest" 2>/dev/null || true
if ! xmllint --noout "$work/manifest" 2>"$work/xmllint"; then
  fail "no readable manifest (resource type 24, id 1): $(head -n3 "$work/xmllint")"
else
  xpath() { xmllint --xpath "$1" "$work/manifest" 2>/dev/null || true; }
  node() { printf '//*[local-name()="%s"]' "$1"; }
  # XPath expression, and the value it must give
  manifest_values=(
    "string($(node assemblyIdentity)/@version)|$version.0"
    "string($(node assemblyIdentity)/@processorArchitecture)|amd64"
    "string($(node requestedExecutionLevel)/@level)|asInvoker"
    "string($(node requestedExecutionLevel)/@uiAccess)|false"
    "string($(node dpiAware))|false"
    "string($(node dpiAwareness))|unaware"
  )
  expect_each manifest xpath "${manifest_values[@]}"
  # Windows Vista, 7, 8, 8.1, and 10 and 11, in sorted order.
  want_os="{1f676c76-80e1-4239-95bb-83d0f6d0da78} {35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
  want_os+=" {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38} {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
  want_os+=" {e2011457-1546-43c5-a5fe-008deee3d3f0}"
  got_os=$(xpath "$(node supportedOS)/@Id" | grep -o '{[^}]*}' | sort | paste -sd' ' || true)
  [[ $got_os == "$want_os" ]] || fail "manifest: supportedOS Ids are '$got_os', not Vista to 10/11's"
fi

# ---- Debug information and stack protection -------------------------------------------
sections=$("$objdump" -h "$exe" | awk '$1 ~ /^[0-9]+$/ {print $2}')
grep -q '^\.debug_' <<<"$sections" && fail "tumble.exe carries debug sections: $(grep '^\.debug_' <<<"$sections" | tr '\n' ' ')"
if [[ ! -f $debug ]]; then
  fail "no debug information beside it ($debug)"
else
  [[ $("$objdump" -h "$debug") == *" .debug_info "* ]] || fail "$debug has no .debug_info"
  link=$("$objdump" --dwarf=links "$exe" 2>/dev/null)
  link_name=$(sed -n 's/.*Separate debug info file: \([^ ]*\)$/\1/p' <<<"$link" | tail -n1)
  link_crc=$(sed -n 's/.*CRC value: 0x\([0-9a-f]*\).*/\1/p' <<<"$link")
  # The debug link's checksum is the CRC-32 that ends a gzip stream.
  file_crc=$(gzip -c "$debug" | tail -c8 | od -An -tx4 -N4 | tr -d ' ')
  [[ $link_name == "$(basename "$debug")" && $((16#${link_crc:-0})) == $((16#$file_crc)) ]] ||
    fail "tumble.exe's debug link names '$link_name' with CRC '${link_crc}', not $(basename "$debug") with $file_crc"
  # Built in another folder, the same commit must give the same files.
  [[ $(strings "$debug") == *"$source_dir"* ]] && fail "$debug names the source folder $source_dir"
  [[ $("$objdump" -t "$debug") == *" __stack_chk_fail"$'\n'* ]] ||
    fail "no stack protection (__stack_chk_fail) in tumble.exe"
fi

if (( failed == 0 )); then
  echo "resources:"
  while IFS= read -r line; do echo "  $line"; done <<<"$resources"
fi
exit $failed
