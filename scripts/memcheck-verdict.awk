# Verdict on a valgrind memcheck log: counts the memory errors that are
# tumble's own and those that are the libraries' alone, prints both, and
# exits 1 when any is tumble's own.
# Usage: awk -v own_sources=BUILD_DIR/own-sources.txt -f memcheck-verdict.awk LOG
# where own-sources.txt, which CMake writes, names the program's own source
# files, one a line.
#
# One error per record: a line naming its kind, then the stack where it
# happened, then (for some kinds) where the memory came from, then a blank.
# It is tumble's own when the frame where it happened is in one of those
# files, or is a C library memory or string function called straight from
# one.  A library's error with tumble's main further down its stack (every
# start-up call is) is the library's.
BEGIN {
    names = ""
    while ((getline name < own_sources) > 0)
        if (name != "") {
            gsub(/[.]/, "\\.", name)
            names = names (names == "" ? "" : "|") name
        }
    if (names == "") {
        print "memcheck-verdict: no list of tumble's own source files (own_sources=" own_sources ")" > "/dev/stderr"
        exit 2
    }
    own_re = "\\((" names "):[0-9]+\\)"
    libc_re = ": (__)?(mem|str|wmem|wcs)[a-z_0-9]*|: [a-z]*printf"
}

function flush() {
    if (kind != "") {
        if (own) {
            owned++
            print "OWN: " kind stack
        } else
            lib[kind]++
    }
    kind = ""; own = 0; stack = ""; depth = 0; primary = 0
}

/^==[0-9]+== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap)/ {
    flush()
    kind = $0
    sub(/^==[0-9]+== /, "", kind)
    primary = 1
    next
}

kind != "" && primary && /^==[0-9]+== +(at|by) / {
    stack = stack "\n" $0
    if (depth == 0) {
        top_libc = ($0 ~ libc_re)
        if ($0 ~ own_re)
            own = 1
    }
    if (depth == 1 && top_libc && $0 ~ own_re)
        own = 1
    depth++
    next
}

kind != "" && /^==[0-9]+== *$/ { flush(); next }
kind != "" { primary = 0 }

END {
    if (names == "")
        exit 2
    flush()
    for (k in lib) {
        printf "in the libraries only: %d x %s\n", lib[k], k
        libs += lib[k]
    }
    printf "errors in tumble's own code: %d\n", owned + 0
    printf "errors in the libraries alone: %d\n", libs + 0
    exit (owned > 0)
}
