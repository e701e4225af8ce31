#!/usr/bin/env bash
# Usage: bench/startup.sh [BUILD [REPETITIONS]]   (BUILD defaults to build/, 41 repetitions)
#
# On a virtual display without a window manager (so that each program maps its window itself):
#  1. start-up: from starting a program to its window being mapped, for the settings program on
#     the sample installation and for a minimal Qt program that shows the same picture, taken in
#     turns; medians and their ratio, against the target of 1.10. A third program, the minimal
#     one with a push button beside the picture, shows what the first text on screen costs;
#  2. save: from pressing "Save and Close" to the program's end, on the sample installation with
#     its configuration grown to a typical 10 KiB.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
repetitions=${2:-41}
program=$build/launcher/quillmarsh-settings
minimal=$build/bench/bench_minimal_window
timer=$build/bench/bench_maptimer
for binary in "$program" "$minimal" "$timer"; do
    [ -x "$binary" ] || { echo "missing $binary: build first" >&2; exit 1; }
done

source "$top/tests/program/xsession.sh"
xsession_start --no-wm
export QT_QPA_PLATFORM=xcb

install=$XSESSION_DIR/install
# A record in lower case, so that each save can be seen: it writes the key upper-cased.
bash "$top/scripts/make-sample-installation.sh" "$install" LANGUAGE=english
export QUILLMARSH_REGISTRY_DIR=$install/registry
record=$install/registry/VARNOK/VARNOKQUILLMARSH.conf
config=$install/Quillmarsh/dosboxQuillmarsh_single.conf
# Grow the configuration to 10 KiB with comment lines ahead of its sections, as DOSBox's own
# longer comments would.
{
    head -n 3 "$config"
    awk -v need=$((10240 - $(stat -c %s "$config"))) 'BEGIN {
        line = "# Padding to the size of a typical configuration, as DOSBox comments go.\r\n"
        for (n = 0; n < need; n += length(line)) printf "%s", line
    }'
    tail -n +4 "$config"
} >"$XSESSION_DIR/config"
mv "$XSESSION_DIR/config" "$config"
cp "$config" "$XSESSION_DIR/config.orig"
cp "$record" "$XSESSION_DIR/record.orig"

median() {
    sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# Where "Save and Close" is: the middle of the window's bottom row of content.
xsession_spawn "$program"
window=$(xsession_find_window "$XSESSION_PID" "Quillmarsh Settings") \
    || xsession_fail "the settings window did not appear"
read -r btop bbottom bleft bright <<<"$(xsession_bands "$window" | tail -1)"
kill "$XSESSION_PID"
xsession_wait_exit "$XSESSION_PID"

: >"$XSESSION_DIR/program" >"$XSESSION_DIR/minimal" >"$XSESSION_DIR/text" >"$XSESSION_DIR/save"
for ((i = 0; i < repetitions; i++)); do
    "$timer" "$program" >>"$XSESSION_DIR/program"
    "$timer" "$minimal" >>"$XSESSION_DIR/minimal"
    "$timer" "$minimal" --with-text >>"$XSESSION_DIR/text"
    cp "$XSESSION_DIR/config.orig" "$config"
    cp "$XSESSION_DIR/record.orig" "$record"
    "$timer" --click $(((bleft + bright) / 2)) $(((btop + bbottom) / 2)) "$program" \
        | awk '{print $2}' >>"$XSESSION_DIR/save"
    grep -qx "LANGUAGE=ENGLISH" "$record" || xsession_fail "the click on \"Save and Close\" saved nothing"
done

program_ms=$(median <"$XSESSION_DIR/program")
minimal_ms=$(median <"$XSESSION_DIR/minimal")
text_ms=$(median <"$XSESSION_DIR/text")
save_ms=$(median <"$XSESSION_DIR/save")
awk -v p="$program_ms" -v m="$minimal_ms" -v t="$text_ms" -v s="$save_ms" -v n="$repetitions" \
    -v size="$(stat -c %s "$XSESSION_DIR/config.orig")" 'BEGIN {
    printf "start-up to window mapped, median of %d: settings %.1f ms, minimal Qt program %.1f ms, ratio %.3f (target 1.10: %s)\n",
        n, p, m, p / m, (p / m <= 1.10) ? "met" : "NOT met"
    printf "  minimal Qt program with one push button %.1f ms, ratio %.3f\n", t, p / t
    printf "\"Save and Close\" pressed to process end, %d-byte configuration, median of %d: %.1f ms\n",
        size, n, s
}'
