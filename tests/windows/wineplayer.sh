# Sourced by the scripts that drive the Windows program under Wine as a player would: an X
# session with a window manager and the checks that report every failure before the test ends
# (../program/testlib.sh), a Wine folder and prefix of the test's own (winelib.sh) and a game
# installation in it. The scripts run from the source tree as the user running the tests; only
# what Wine runs is copied to the stage and runs as the Wine user.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/winelib.sh"
# The checks (fail, expect_eq, expect_same_file, finish), focus_window and the X session.
source "$here/../program/testlib.sh"

record_key='HKLM\SOFTWARE\VARNOK\VARNOKQUILLMARSH'

# An X session with a window manager and a Wine folder of the test's own.
player_start() {
    xsession_start
    trap 'wine_end; xsession_stop' EXIT
    wine_begin
    program=$WINE_DIR/program/quillmarsh-settings.exe
}

# The game where a player's installer puts it, with the sample configuration (and a copy of it
# in $XSESSION_DIR/before-config); sets game, game_win and config.
install_game() {
    game="$WINE_DIR/prefix/drive_c/Program Files (x86)/Quillmarsh"
    game_win=$(wine_win_path "$game")'\'
    bash "$top/scripts/make-sample-installation.sh" "$XSESSION_DIR/sample" >/dev/null
    mkdir -p "$game"
    config=$game/dosboxQuillmarsh_single.conf
    cp "$XSESSION_DIR/sample/Quillmarsh/dosboxQuillmarsh_single.conf" "$config"
    cp "$config" "$XSESSION_DIR/before-config"
    wine_own -R "$game"
}

# Writes a value of the record into the 32-bit view, where the game's installer writes it.
record_set() {
    wine_reg add "$record_key" /v "$1" /d "$2" /f /reg:32 >/dev/null \
        || xsession_fail "reg add $1 failed"
}

# A value of the record as reg.exe shows it in a view (32 or 64); nothing when it is missing.
record_get() {
    local view=$1 name=$2
    wine_reg query "$record_key" /v "$name" "/reg:$view" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$name *REG_SZ *//p"
}

record_key_exists() {
    wine_reg query "$record_key" "/reg:$1" >/dev/null 2>&1
}

# Waits for a mapped window titled TITLE and prints its id. Wine's windows carry the pid of a
# process of Wine's, not the one the test started, so they are found by title.
find_window() {
    local title=$1 id
    wine_titled_window() {
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
        [ -n "$id" ] && echo "$id"
    }
    xsession_wait_for wine_titled_window
}

# The window's bands (see xsession_bands), with bands fewer than three rows apart taken as one:
# the Windows style draws a dotted focus frame around a radio button's label, whose lines would
# otherwise count as bands of their own.
window_bands() {
    xsession_bands "$1" | awk '
        NR > 1 && $1 - bottom <= 3 {
            bottom = $2
            if ($3 < left) left = $3
            if ($4 > right) right = $4
            next
        }
        NR > 1 { print top, bottom, left, right }
        { top = $1; bottom = $2; left = $3; right = $4 }
        END { if (NR) print top, bottom, left, right }'
}

# Clicks the middle of band N (1 = top) of the window, bands as window_bands counts them.
click_band() {
    xsession_click_band "$1" "$2" window_bands
}

# What Wine tells the window manager of the window: closing but neither minimising nor
# maximising among its functions and decorations (_MOTIF_WM_HINTS). The sizing border that the
# window keeps on Windows reaches the window manager as a resizable frame; the size itself is
# held on the Windows side (tst_windowstyle).
expect_close_button_only() {
    local window=$1 motif flags functions decorations
    motif=$(xprop -id "$window" -notype _MOTIF_WM_HINTS | sed 's/^[^=]*= //; s/,//g')
    read -r flags functions decorations _ <<<"$motif"
    if ((flags & 1)) && !((functions & 1)); then
        ((functions & 32)) || fail "closing is not among the window's functions ($motif)"
        ((functions & (8 | 16))) && fail "the window may be minimised or maximised ($motif)"
    else
        fail "_MOTIF_WM_HINTS restricts no function ($motif)"
    fi
    if ((flags & 2)) && !((decorations & 1)); then
        ((decorations & (32 | 64))) && fail "the title bar has a minimise or maximise button ($motif)"
    else
        fail "_MOTIF_WM_HINTS restricts no decoration ($motif)"
    fi
    return 0
}
