#!/usr/bin/env bash
# Usage: window.sh PROGRAM LANGUAGE ROWS
#
# The settings window as the window manager sees it, on a sample installation of LANGUAGE:
# its title, a fixed size that resists a resize, a close button but no minimise or maximise,
# one mapped window for the whole process, and ROWS rows of content from top to bottom (the
# picture, the radio buttons shown, the push button).
set -euo pipefail
source "$(dirname "$0")/testlib.sh"
program=$1 language=$2 rows=$3

xsession_start
install_sample "LANGUAGE=$language"
xsession_spawn "$program"
pid=$XSESSION_PID
window=$(xsession_find_window "$pid" "Quillmarsh Settings") \
    || xsession_fail "no window titled \"Quillmarsh Settings\" appeared"
bands=$(xsession_bands "$window")

expect_eq "_NET_WM_NAME" '"Quillmarsh Settings"' \
    "$(xprop -id "$window" -notype _NET_WM_NAME | sed 's/^[^=]*= //')"
# Anything else the process maps (a radio button left out of the layout, say) is a window of
# its own beside the settings window.
expect_eq "mapped windows of the process" "$window" "$(xsession_mapped_windows "$pid")"

# WM_NORMAL_HINTS: the minimum and the maximum size are both there and are the window's size.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
minimum=$(sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p' <<<"$hints")
maximum=$(sed -n 's/.*program specified maximum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p' <<<"$hints")
size=$(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
[ -n "$minimum" ] || fail "WM_NORMAL_HINTS has no minimum size: $hints"
expect_eq "maximum size" "$minimum" "$maximum"
expect_eq "window size" "$minimum" "$size"

# _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status. Where the "all" bit of
# functions or decorations is set, the bits that follow it name what is taken away.
motif=$(xprop -id "$window" -notype _MOTIF_WM_HINTS | sed 's/^[^=]*= //; s/,//g')
read -r flags functions decorations _ <<<"$motif"
allowed() {
    local field=$1 bit=$2
    if ((field & 1)); then ((!(field & bit))); else ((field & bit)); fi
}
if ((flags & 1)); then
    allowed "$functions" 32 || fail "closing is not among the window's functions ($motif)"
    ! allowed "$functions" 8 || fail "the window may be minimised ($motif)"
    ! allowed "$functions" 16 || fail "the window may be maximised ($motif)"
else
    fail "_MOTIF_WM_HINTS restricts no function ($motif)"
fi
if ((flags & 2)); then
    ! allowed "$decorations" 32 || fail "the title bar has a minimise button ($motif)"
    ! allowed "$decorations" 64 || fail "the title bar has a maximise button ($motif)"
else
    fail "_MOTIF_WM_HINTS restricts no decoration ($motif)"
fi

# A player dragging the border asks for another size; the window keeps its own.
xdotool windowsize "$window" 600 700
sleep 0.5
size_after=$(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
expect_eq "size after a resize request" "$size" "$size_after"

# The picture comes first, at the size of the box art.
read -r top bottom left right <<<"$(head -1 <<<"$bands")"
expect_eq "picture size" 171x241 "$((right - left + 1))x$((bottom - top + 1))"
expect_eq "rows of content" "$rows" "$(wc -l <<<"$bands")"

wmctrl -i -c "$window"
xsession_wait_exit "$pid"
expect_eq "exit status" 0 "$XSESSION_STATUS"
finish
