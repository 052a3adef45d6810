#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks the layout: the
# program in bin/, its manual page in section 6, the desktop entry and its
# icons, the software centres' metadata; validates the page and the entry;
# then runs the installed program on a private Xvfb until a held Esc ends
# it with status 0.
# Usage: tests/install_test.sh BUILD_DIR DRIVE
set -euo pipefail

build=$1 drive=$2
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
dest=$work/root
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for f in usr/bin/tumble usr/share/man/man6/tumble.6.gz usr/share/applications/tumble.desktop \
         usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/tumble.png \
         usr/share/metainfo/org.example.tumble.metainfo.xml usr/share/doc/tumble/copyright; do
  [[ -f $dest/$f ]] || fail "missing $f"
done
[[ -x $dest/usr/bin/tumble ]] || fail "usr/bin/tumble is not executable"

desktop-file-validate "$dest/usr/share/applications/tumble.desktop" ||
  fail "desktop entry does not validate"
grep -qx 'Exec=tumble' "$dest/usr/share/applications/tumble.desktop" ||
  fail "desktop entry does not run tumble"
grep -qx 'Terminal=false' "$dest/usr/share/applications/tumble.desktop" ||
  fail "desktop entry would open a terminal"
# The window's class, which desktop_test checks against the source entry.
grep -qx 'StartupWMClass=tumble' "$dest/usr/share/applications/tumble.desktop" ||
  fail "desktop entry does not name the window's class"

# The page must render without a single warning from either formatter.
# It keeps its own name: mandoc takes the part of a file name after the
# last dot as the section and warns when it differs from the page's .TH.
mkdir "$work/page"
page=$work/page/tumble.6
zcat "$dest/usr/share/man/man6/tumble.6.gz" >"$page"
lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc: $lint"
warn=$(groff -ww -mandoc -Tutf8 "$page" 2>&1 >/dev/null)
[[ -z $warn ]] || fail "groff: $warn"
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
for words in "Esc" "EXIT STATUS" "takes no options" "Allegro"; do
  grep -q "$words" <<<"$text" || fail "manual page says nothing of '$words'"
done

out=$("$drive" --seconds 0.5 -- "$dest/usr/bin/tumble") || fail "installed tumble: $out"
grep -qx 'status=exit status 0' <<<"$out" || fail "installed tumble did not end with 0: $out"
echo "install test: layout, manual page, desktop entry and the installed program are all right"
