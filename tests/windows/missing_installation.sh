#!/usr/bin/env bash
# Usage: missing_installation.sh MESSAGEBOX
#
# The Windows program under Wine with no record in the registry: it shows only the warning box,
# which must look exactly like the "Error" / "Game installation not found" box that MESSAGEBOX
# (a Windows helper) shows on the same display, and ends with status 1 once the player has
# pressed Return.
set -euo pipefail
source "$(dirname "$0")/wineplayer.sh"
messagebox=$1

player_start
messagebox=$(wine_install "$messagebox")

# Reads the box on display into $1 and presses Return on it.
read_and_dismiss_box() {
    local capture=$1 box
    xdotool mousemove 0 0 # a pointer over the box would light up its button
    box=$(find_window Error) || xsession_fail "no window titled Error appeared"
    focus_window "$box"
    xsession_capture_settled "$box" "$capture" >"$capture.size"
    xdotool key Return
}

wine_spawn "$program"
pid=$WINE_PID
read_and_dismiss_box "$XSESSION_DIR/program-box.rgb"
xsession_wait_exit "$pid"
expect_eq "exit status" 1 "$XSESSION_STATUS"
# The key is made (empty) where the program may, in the 32-bit view alone.
record_key_exists 64 && fail "a key was made in the 64-bit view"

wine_spawn "$messagebox" Error "Game installation not found"
pid=$WINE_PID
read_and_dismiss_box "$XSESSION_DIR/reference-box.rgb"
xsession_wait_exit "$pid"
# Same size, and the same pixels but for a step or two of a colour here and there: Wine's
# drawing of the same box varies that much from one run to the next.
size=$(tr ' ' x <"$XSESSION_DIR/reference-box.rgb.size")
expect_eq "box size" "$size" "$(tr ' ' x <"$XSESSION_DIR/program-box.rgb.size")"
differing=$(compare -metric AE -fuzz 2% -size "$size" -depth 8 \
    "rgb:$XSESSION_DIR/reference-box.rgb" "rgb:$XSESSION_DIR/program-box.rgb" null: 2>&1 || true)
[ "$differing" = 0 ] \
    || fail "the box does not read \"Game installation not found\" as a warning with OK alone" \
        "($differing pixels differ)"
finish
