#!/usr/bin/env bash
# Installs what is missing, builds, lays out a sample installation of the game in a fresh
# temporary folder and opens the settings window on it. With no display, the window is opened on
# a virtual one (Xvfb with openbox), photographed alone with its frame, as in docs/window.png,
# and closed again; the script prints where the picture is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "demo: failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}

bash "$top/scripts/setup.sh"
quietly cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build "$top/build" -j "$(nproc)" --target quillmarsh-settings
program=$top/build/launcher/quillmarsh-settings

demo=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-demo.XXXXXX")
bash "$top/scripts/make-sample-installation.sh" "$demo" "$@"
export QUILLMARSH_REGISTRY_DIR=$demo/registry
echo "Sample installation: $demo (record: registry/VARNOK/VARNOKQUILLMARSH.conf," \
    "configuration: Quillmarsh/dosboxQuillmarsh_single.conf)"

if [ -n "${DISPLAY:-}" ]; then
    exec "$program"
fi

source "$top/tests/program/xsession.sh"
# As in docs/window.png (scripts/screenshot.sh): openbox draws the title bar with the close
# button alone, as the window asks and as Windows draws it.
rc=$(mktemp)
sed 's|<titleLayout>[A-Z]*</titleLayout>|<titleLayout>NLC</titleLayout>|' \
    /etc/xdg/openbox/rc.xml >"$rc"
XSESSION_OPENBOX_RC=$rc xsession_start
rm -f "$rc"
xsession_spawn "$program"
window=$(xsession_find_window "$XSESSION_PID" "Quillmarsh Settings") \
    || xsession_fail "the settings window did not appear"
xdotool mousemove 0 0
xdotool windowactivate --sync "$window" 2>/dev/null || true
# The window is on screen once it has been painted and stays so.
xsession_capture_settled "$window" "$XSESSION_DIR/window.rgb" >/dev/null
# The window with its frame and nothing of the screen around it: the frame belongs to openbox's
# own window, so the picture is cut out of the whole screen.
read -r left right top_extent bottom <<<"$(xprop -id "$window" -notype _NET_FRAME_EXTENTS |
    sed 's/^[^=]*= //; s/,//g')"
read -r x y w h <<<"$(xwininfo -id "$window" | awk '
    /Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2}
    END {print x, y, w, h}')"
import -silent -window root \
    -crop "$((w + left + right))x$((h + top_extent + bottom))+$((x - left))+$((y - top_extent))" \
    +repage "png:$demo/screenshot.png"
wmctrl -i -c "$window"
xsession_wait_exit "$XSESSION_PID"
echo "No display: the window ran on a virtual one; screenshot: $demo/screenshot.png"
