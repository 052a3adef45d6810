#!/usr/bin/env bash
# Checks that a program is hardened as Debian builds its packages:
# hardening-check finds it a PIE with the stack protector, fortified C
# library calls, read-only relocations and immediate binding.  Its
# control-flow lines (x86's "Control flow integrity"; Debian 13's also asks
# every program, of whatever machine, for arm64's "Branch Protection") are
# not asked of it: the linker writes a program's IBT/SHSTK (or BTI/PAC)
# note only when every object linked carries it, and Debian's own start
# files (Scrt1.o, crti.o, crtn.o) carry none, so no program built there has
# it.  Instead each OBJECT (or each member of an
# ARCHIVE) of tumble's own code must carry the note its compiler writes for
# the checks it was built with (-fcf-protection on x86-64,
# -mbranch-protection=standard on arm64).
# Used by tests/CMakeLists.txt (hardening_test) and scripts/check-deb.sh.
# Usage: scripts/check-hardening.sh PROGRAM [OBJECT_OR_ARCHIVE...]
set -euo pipefail
program=$1
shift
fail() { echo "check-hardening: $*" >&2; exit 1; }

machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
declare -A feature=([Advanced Micro Devices X86-64]="x86 feature: IBT, SHSTK"
                    [AArch64]="AArch64 feature: BTI, PAC")
[[ -n ${feature[$machine]+x} ]] || fail "$program is for '$machine', which tumble is not built for"

# hardening-check disassembles with the machine's objdump; a program for
# another machine is read with its cross objdump under the same name.
source "$(dirname "$0")/lib.sh"
temp_dir work
if [[ $machine == AArch64 ]]; then
  ln -s "$(command -v aarch64-linux-gnu-objdump)" "$work/objdump"
  PATH=$work:$PATH
fi
aside=(--nocfprotection)
options=$(hardening-check --help 2>&1 || true)
[[ $options == *--nobranchprotection* ]] && aside+=(--nobranchprotection)
hardening-check "${aside[@]}" "$program" >"$work/report" 2>&1 ||
  { cat "$work/report" >&2; fail "hardening-check finds $program unprotected"; }

for object in "$@"; do
  # Every member of an archive, each one's notes after its own heading.
  missing=$(readelf -n "$object" | awk -v want="${feature[$machine]}" -v object="$object" '
    /^File: / { if (name != "" && !found) print name; name = $2; found = 0; next }
    index($0, want) { found = 1 }
    END { if (name == "") name = object; if (!found) print name }')
  [[ -z $missing ]] || fail "no '${feature[$machine]}' note in: $missing"
done
cat "$work/report"
echo "check-hardening: $program hardened${1:+; its objects carry '${feature[$machine]}'}"
