# Sourced by the scripts that run the built program on a display of their own: an Xvfb server
# on a free display number with openbox as window manager, and helpers to find, look at and
# drive the program's windows. Everything started here is ended by xsession_stop, which
# xsession_start installs as the EXIT trap.
#
#   xsession_start [--no-wm]     sets DISPLAY and XSESSION_DIR (a scratch folder)
#   xsession_spawn PROGRAM ARGS  starts PROGRAM in the background; its pid in XSESSION_PID
#   xsession_stop                ends what was started, in reverse order, and removes the folder

XSESSION_TIMEOUT=${XSESSION_TIMEOUT:-30}
XSESSION_DIR=
XSESSION_PID=
xsession_pids=()

xsession_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs "$@" every 50 ms until it succeeds; fails after XSESSION_TIMEOUT seconds.
xsession_wait_for() {
    local deadline=$((SECONDS + XSESSION_TIMEOUT))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

xsession_stop() {
    local i pid
    for ((i = ${#xsession_pids[@]} - 1; i >= 0; i--)); do
        pid=${xsession_pids[i]}
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.05
            done
            kill -9 "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    xsession_pids=()
    if [ -n "$XSESSION_DIR" ]; then
        rm -rf "$XSESSION_DIR"
        XSESSION_DIR=
    fi
}

xsession_window_manager_ready() {
    local check
    check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
    [[ $check == *"window id # 0x"* ]] || return 1
    xprop -id "${check##* }" -notype _NET_WM_NAME 2>/dev/null | grep -q '"Openbox"'
}

xsession_start() {
    XSESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/xsession.XXXXXX")
    trap xsession_stop EXIT
    # Qt wants a private runtime folder and says so on every start when there is none.
    mkdir -m 700 "$XSESSION_DIR/runtime"
    export XDG_RUNTIME_DIR="$XSESSION_DIR/runtime"
    trap 'exit 130' INT TERM

    # Xvfb picks a free display itself and writes its number once it takes connections.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$XSESSION_DIR/display" >"$XSESSION_DIR/xvfb.log" 2>&1 &
    xsession_pids+=($!)
    local server=$!
    xsession_display_written() {
        [[ $(cat "$XSESSION_DIR/display" 2>/dev/null) == *[0-9]* ]]
    }
    if ! xsession_wait_for xsession_display_written || ! kill -0 "$server" 2>/dev/null; then
        cat "$XSESSION_DIR/xvfb.log" >&2
        xsession_fail "Xvfb did not start"
    fi
    DISPLAY=:$(tr -dc 0-9 <"$XSESSION_DIR/display")
    export DISPLAY

    [ "${1:-}" = --no-wm ] && return 0
    # A configuration folder of its own, so that nobody's openbox settings change the tests;
    # XSESSION_OPENBOX_RC may name an rc.xml to use there.
    mkdir -p "$XSESSION_DIR/config/openbox"
    if [ -n "${XSESSION_OPENBOX_RC:-}" ]; then
        cp "$XSESSION_OPENBOX_RC" "$XSESSION_DIR/config/openbox/rc.xml"
    fi
    XDG_CONFIG_HOME="$XSESSION_DIR/config" openbox --sm-disable \
        >"$XSESSION_DIR/openbox.log" 2>&1 &
    xsession_pids+=($!)
    if ! xsession_wait_for xsession_window_manager_ready; then
        cat "$XSESSION_DIR/openbox.log" >&2
        xsession_fail "openbox did not start"
    fi
}

xsession_spawn() {
    "$@" &
    XSESSION_PID=$!
    xsession_pids+=("$XSESSION_PID")
}

# Waits for the process to end; its exit status in XSESSION_STATUS.
xsession_wait_exit() {
    local pid=$1
    xsession_wait_for xsession_gone "$pid" || xsession_fail "process $pid did not end"
    XSESSION_STATUS=0
    wait "$pid" || XSESSION_STATUS=$?
}

xsession_gone() {
    ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" 2>/dev/null)" = Z ]
}

# The mapped top-level windows of a process, one id a line (Qt names its windows' process in
# _NET_WM_PID; widgets inside a window have no X window of their own).
xsession_mapped_windows() {
    xdotool search --all --onlyvisible --pid "$1" '' 2>/dev/null || true
}

# Waits until the process has a mapped window titled TITLE and prints its id.
xsession_find_window() {
    local pid=$1 title=$2 id
    xsession_titled_window() {
        for id in $(xsession_mapped_windows "$pid"); do
            if [ "$(xsession_title "$id")" = "$title" ]; then
                echo "$id"
                return 0
            fi
        done
        return 1
    }
    xsession_wait_for xsession_titled_window
}

xsession_title() {
    xdotool getwindowname "$1" 2>/dev/null
}

# Saves the window's contents as raw 8-bit RGB; prints its width and height.
xsession_capture() {
    local id=$1 file=$2
    import -silent -window "$id" -depth 8 "rgb:$file" 2>/dev/null || return 1
    xwininfo -id "$id" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}'
}

# Waits until two captures of the window in a row agree, i.e. it has been painted and stays
# so; leaves that capture in FILE and prints its width and height.
xsession_capture_settled() {
    local id=$1 file=$2 size
    xsession_settled() {
        size=$(xsession_capture "$id" "$file.1") || return 1
        sleep 0.1
        [ "$(xsession_capture "$id" "$file")" = "$size" ] && cmp -s "$file" "$file.1"
    }
    xsession_wait_for xsession_settled || return 1
    rm -f "$file.1"
    echo "$size"
}

# The horizontal bands of a window's picture that hold anything but its background colour,
# from top to bottom, one "first-row last-row first-column last-column" a line. The pixel at
# the bottom-left corner (inside the layout's margin) is taken as the background.
xsession_bands() {
    local id=$1 raw=$XSESSION_DIR/bands.rgb size
    size=$(xsession_capture_settled "$id" "$raw") || return 1
    # One pixel per row and then one per column of each band would need a library; od and awk
    # over the raw bytes do for windows of this size.
    od -An -v -tu1 -w3 "$raw" | awk -v size="$size" '
        BEGIN { split(size, s, " "); w = s[1]; h = s[2] }
        { px[NR - 1] = $1 " " $2 " " $3 }
        END {
            bg = px[(h - 1) * w]
            inband = 0
            for (y = 0; y < h; y++) {
                first = -1; last = -1
                for (x = 0; x < w; x++) {
                    if (px[y * w + x] != bg) {
                        if (first < 0) first = x
                        last = x
                    }
                }
                if (first >= 0) {
                    if (!inband) { top = y; left = first; right = last; inband = 1 }
                    if (first < left) left = first
                    if (last > right) right = last
                } else if (inband) {
                    print top, y - 1, left, right; inband = 0
                }
            }
            if (inband) print top, h - 1, left, right
        }'
}

# Clicks the middle of band N (1 = top) of the window; BANDS names the function that prints the
# window's bands (xsession_bands when none is named).
xsession_click_band() {
    local id=$1 n=$2 bands=${3:-xsession_bands} band
    band=$("$bands" "$id" | sed -n "${n}p")
    [ -n "$band" ] || xsession_fail "window $id has no band $n"
    read -r top bottom left right <<<"$band"
    xdotool mousemove --window "$id" $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
}
