#!/usr/bin/env bash
# Usage: missing_installation.sh PROGRAM MESSAGEBOX RECORD DISMISS
#   RECORD  none: no record at all; error: a record whose LANGUAGE is "error"
#   DISMISS return: the Return key; click: a click on OK
#
# Without an installation the program shows only the warning box, and ends with status 1 once
# the player has dismissed it. MESSAGEBOX is a helper that shows a reference box of a given title
# and text; the program's box must look exactly like the reference "Error" / "Game installation
# not found" box on the same display.
set -euo pipefail
source "$(dirname "$0")/testlib.sh"
program=$1 messagebox=$2 record_case=$3 dismiss=$4

xsession_start
case $record_case in
none)
    export QUILLMARSH_REGISTRY_DIR=$XSESSION_DIR/registry
    mkdir -p "$QUILLMARSH_REGISTRY_DIR"
    ;;
error) install_sample LANGUAGE=error ;;
*) xsession_fail "unknown record case $record_case" ;;
esac

# Reads the box on display: its capture in $1, and dismisses it as the player chooses.
read_and_dismiss_box() {
    local pid=$1 capture=$2 box
    # A pointer left over the box would light up its button.
    xdotool mousemove 0 0
    box=$(xsession_find_window "$pid" Error) || xsession_fail "no window titled Error appeared"
    # Both boxes are read with the focus, which changes how their button is drawn.
    focus_window "$box"
    xsession_capture_settled "$box" "$capture" >/dev/null
    expect_eq "mapped windows of process $pid" "$box" "$(xsession_mapped_windows "$pid")"
    case $dismiss in
    return) xdotool key Return ;;
    click) xsession_click_band "$box" "$(xsession_bands "$box" | wc -l)" ;;
    *) xsession_fail "unknown way to dismiss: $dismiss" ;;
    esac
}

xsession_spawn "$program"
program_pid=$XSESSION_PID
read_and_dismiss_box "$program_pid" "$XSESSION_DIR/program-box.rgb"
xsession_wait_exit "$program_pid"
expect_eq "exit status" 1 "$XSESSION_STATUS"
if [ "$record_case" = error ]; then
    expect_same_file "record" "$XSESSION_DIR/before/record" "$record"
    expect_same_file "configuration" "$XSESSION_DIR/before/config" "$config"
fi

xsession_spawn "$messagebox" Error "Game installation not found"
reference_pid=$XSESSION_PID
read_and_dismiss_box "$reference_pid" "$XSESSION_DIR/reference-box.rgb"
xsession_wait_exit "$reference_pid"
cmp -s "$XSESSION_DIR/reference-box.rgb" "$XSESSION_DIR/program-box.rgb" \
    || fail "the box does not read \"Game installation not found\" as a warning with OK alone"

finish
