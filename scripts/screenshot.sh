#!/usr/bin/env bash
# Re-makes docs/window.png, the README's picture of the settings window on the sample
# installation: the window with its frame, cut out of a virtual display (Xvfb with openbox).
# Usage: screenshot.sh [PROGRAM [OUTPUT [REGISTRY_DIR]]]; builds the program when none is given,
# and lays out a sample installation unless REGISTRY_DIR names the record's folder of one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
output=${2:-$top/docs/window.png}
registry=${3:-}

if [ -z "$program" ]; then
    log=$(mktemp)
    if ! { cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$top/build" -j "$(nproc)" --target quillmarsh-settings; } >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    rm -f "$log"
    program=$top/build/launcher/quillmarsh-settings
fi

source "$top/tests/program/xsession.sh"
# openbox keeps its minimise and maximise buttons whatever a window asks for; drawn with the
# close button alone, the title bar shows what the window asks for, as on Windows.
rc=$(mktemp)
sed 's|<titleLayout>[A-Z]*</titleLayout>|<titleLayout>NLC</titleLayout>|' \
    /etc/xdg/openbox/rc.xml >"$rc"
XSESSION_OPENBOX_RC=$rc xsession_start
rm -f "$rc"

if [ -z "$registry" ]; then
    bash "$top/scripts/make-sample-installation.sh" "$XSESSION_DIR/install"
    registry=$XSESSION_DIR/install/registry
fi
export QUILLMARSH_REGISTRY_DIR=$registry
xsession_spawn "$program"
window=$(xsession_find_window "$XSESSION_PID" "Quillmarsh Settings") \
    || xsession_fail "the settings window did not appear"
# The mouse stays out of the picture, and the window has the focus as it would on a desktop.
xdotool mousemove 0 0
xdotool windowactivate --sync "$window" 2>/dev/null || true
xsession_capture_settled "$window" "$XSESSION_DIR/window.rgb" >/dev/null

read -r left right top_extent bottom <<<"$(xprop -id "$window" -notype _NET_FRAME_EXTENTS |
    sed 's/^[^=]*= //; s/,//g')"
geometry=$(xwininfo -id "$window" | awk '
    /Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2}
    END {print x, y, w, h}')
read -r x y w h <<<"$geometry"
mkdir -p "$(dirname "$output")"
import -silent -window root \
    -crop "$((w + left + right))x$((h + top_extent + bottom))+$((x - left))+$((y - top_extent))" \
    +repage -strip "png:$output"
wmctrl -i -c "$window"
xsession_wait_exit "$XSESSION_PID"
