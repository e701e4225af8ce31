# Sourced by the tests that run the built program as a player would: an X session of the
# test's own (xsession.sh), a sample installation in it, and checks that report every failure
# before the test ends.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/xsession.sh"
top=$(cd "$here/../.." && pwd)

failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

expect_eq() {
    local what=$1 expected=$2 actual=$3
    [ "$expected" = "$actual" ] || fail "$what: expected '$expected', got '$actual'"
}

expect_same_file() {
    local what=$1 expected=$2 actual=$3
    if ! cmp -s "$expected" "$actual"; then
        fail "$what differs:"
        diff <(cat -A "$expected") <(cat -A "$actual") | head -20 >&2 || true
    fi
}

finish() {
    [ "$failures" -eq 0 ] || exit 1
}

# The configuration a save of language CODE makes of the configuration BEFORE: every line up to
# the first one holding "exit", each ending in CRLF, a MORVA line as "MORVA", the code and what
# followed its first ten characters, then "exit" to close the file.
expected_config() {
    local code=$1 before=$2
    awk -v code="$code" '
        { sub(/\r$/, "") }
        index($0, "exit") { exit }
        index($0, "MORVA") { $0 = "MORVA " code " " substr($0, 11) }
        { printf "%s\r\n", $0 }
        END { printf "exit\r\n" }' "$before"
}

# Makes the sample installation under $XSESSION_DIR/install (options as for
# make-sample-installation.sh), points the record at it and keeps a copy of the record and the
# configuration as they were in $XSESSION_DIR/before/.
install_sample() {
    install=$XSESSION_DIR/install
    bash "$top/scripts/make-sample-installation.sh" "$install" "$@"
    export QUILLMARSH_REGISTRY_DIR=$install/registry
    record=$install/registry/VARNOK/VARNOKQUILLMARSH.conf
    config=$install/Quillmarsh/dosboxQuillmarsh_single.conf
    mkdir -p "$XSESSION_DIR/before"
    cp "$record" "$XSESSION_DIR/before/record"
    cp "$config" "$XSESSION_DIR/before/config"
}

# Waits until the window has the keyboard focus, so that keys go where a player's would.
focus_window() {
    local id=$1
    xsession_window_active() {
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ]
    }
    xdotool windowactivate "$id" 2>/dev/null || true
    xsession_wait_for xsession_window_active || xsession_fail "window $id never got the focus"
}
