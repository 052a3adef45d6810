#!/usr/bin/env bash
# The zip for Windows users, made by CPack as `make package-windows` makes
# it: one folder with tumble.exe (the very file the other tests run), a
# README.txt written for Windows users, and the licences, all text in
# Windows line ends; nothing else (the debug information stays outside).
# Its entries in sorted order, each with SOURCE_DATE_EPOCH's time, a fixed
# mode and no owner, and the same zip, byte for byte, when it is made on a
# tmpfs with umask 077 (whose folders list the newest file first) as here.
# Usage: tests/windows_zip_test.sh CPACK_CONFIG TUMBLE.EXE
set -euo pipefail
config=$1 exe=$2
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# pack DIR: the zip, as make package-windows makes it, into DIR.
time=1700000000
pack() {
  SOURCE_DATE_EPOCH=$time TZ=UTC0 cpack --config "$config" -B "$1" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
}
(umask 022 && pack "$work/out")
zips=("$work"/out/*.zip)
[[ -f ${zips[0]} ]] || { echo "FAIL: cpack made no zip"; cat "$work/cpack.log"; exit 1; }
zip=${zips[0]}
folder=$(basename "$zip" .zip)

names=$(zipinfo -1 "$zip")
[[ $names == "$(LC_ALL=C sort <<<"$names")" ]] ||
  fail "the zip's entries are not in sorted order: $(paste -sd' ' <<<"$names")"
# zipinfo -T: the time as yyyymmdd.hhmmss, the zip's local time (UTC).
want_time=$(TZ=UTC0 date -d "@$time" +%Y%m%d.%H%M%S)
odd=$(TZ=UTC0 zipinfo -T "$zip" | awk -v t="$want_time" -v f="$folder/tumble.exe" '
  $1 ~ /^[-d]/ { want = ($NF == f) ? "-rwxr-xr-x" : "-rw-r--r--"
                 if ($1 != want || $(NF-1) != t) print $NF " " $1 " " $(NF-1) }')
[[ -z $odd ]] || fail "entries with another mode or time than $want_time: $odd"
if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs && $(stat -f -c %T "$work") != tmpfs ]]; then
  TMPDIR=/dev/shm temp_dir shm tumble-zip
  (umask 077 && pack "$shm")
  cmp -s "$zip" "$shm/$(basename "$zip")" ||
    fail "the zip made on a tmpfs with umask 077 differs: $(zipinfo "$shm/$(basename "$zip")" | paste -sd' ')"
else
  echo "windows zip test: no tmpfs beside $work: the zip is made on one filesystem only"
fi
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")

want_files="LICENSE-Allegro.txt LICENSE-AllegroGL.txt LICENSE-MinGW-w64.txt LICENSE.txt README.txt tumble.exe"
got_files=$(cd "$work/unzipped" && find . -type f | sed 's|^\./||' | sort | paste -sd' ')
want_paths=$(for f in $want_files; do printf '%s/%s\n' "$folder" "$f"; done | paste -sd' ')
[[ $got_files == "$want_paths" ]] || fail "the zip holds '$got_files', not '$want_paths'"
cmp -s "$exe" "$work/unzipped/$folder/tumble.exe" ||
  fail "the zip's tumble.exe is not $exe, the one tested"

# Notepad before Windows 10 (1809) shows a text with bare line feeds as one line.
for text in "$work/unzipped/$folder"/*.txt; do
  [[ -f $text ]] || continue
  name=$(basename "$text")
  bare=$(grep -c $'[^\r]$\|^$' "$text" || true)
  (( bare == 0 )) || fail "$name has $bare lines without a carriage return"
  [[ $(tail -c2 "$text" | od -An -tx1 | tr -d ' ') == 0d0a ]] || fail "$name does not end in CRLF"
done

readme=$work/unzipped/$folder/README.txt
if [[ -f $readme ]]; then
  # Words of building it, of Linux and of Markdown, which a Windows user
  # has no use for: each as a pattern, and what it stands for.
  foreign=(
    '\b(make|cmake|ctest|cpack|apt|apt-get|dpkg|sudo|gcc|g\+\+|windres|compile[ds]?|build)\b|building'
    '\b(linux|debian|ubuntu|unix|posix|x11|xorg|xvfb|wayland|wine|openbox|glx|mesa)\b|x server|x display'
    '^#|```|!\[|\]\(|\*\*'
    '/usr/|~/|\.sh\b|\$ |build-win|\bsignals?\b|sigint|sigterm'
  )
  for pattern in "${foreign[@]}"; do
    hits=$(tr -d '\r' <"$readme" | grep -inE -- "$pattern" | head -n3 || true)
    [[ -z $hits ]] || fail "README.txt speaks of what a Windows user does not meet: $hits"
  done
  # What it must tell: what tumble is, how it starts and ends, what it needs.
  for phrase in "tumble is" "double-click" "command prompt" "Esc" "close button" "Ctrl+C" \
                "0xC000013A" "-1073741510" "OpenGL driver"; do
    grep -qF -- "$phrase" "$readme" || fail "README.txt does not say '$phrase'"
  done
fi

# Each licence file is that of what tumble.exe has built in.
licence_phrases=(
  "LICENSE.txt|MIT License"
  "LICENSE-Allegro.txt|Allegro is gift-ware"
  "LICENSE-AllegroGL.txt|zlib"
  "LICENSE-MinGW-w64.txt|mingw-w64"
)
for row in "${licence_phrases[@]}"; do
  file=${row%%|*} phrase=${row#*|}
  [[ ! -f $work/unzipped/$folder/$file ]] || grep -qF -- "$phrase" "$work/unzipped/$folder/$file" ||
    fail "$file does not say '$phrase'"
done

(( failed == 0 )) && echo "$(basename "$zip"): $got_files"
exit $failed
