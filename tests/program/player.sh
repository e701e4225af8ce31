#!/usr/bin/env bash
# Usage: player.sh PROGRAM save LANGUAGE ROW KEY CODE
#        player.sh PROGRAM close-button
#        player.sh PROGRAM escape
#
# A player at the settings window on a sample installation:
#   save          with LANGUAGE installed, clicks the radio button in row ROW of the window
#                 (row 1 is the picture) and then "Save and Close": the record's LANGUAGE becomes
#                 KEY, the game's MORVA line carries CODE, and the program ends with status 0;
#   close-button  closes the window through the window manager: nothing is saved, status 0;
#   escape        presses Escape: the window stays open.
# In no case is the game started.
set -euo pipefail
source "$(dirname "$0")/testlib.sh"
program=$1 action=$2

xsession_start
if [ "$action" = save ]; then
    install_sample "LANGUAGE=$3"
else
    install_sample
fi
xsession_spawn "$program"
pid=$XSESSION_PID
window=$(xsession_find_window "$pid" "Quillmarsh Settings") \
    || xsession_fail "no window titled \"Quillmarsh Settings\" appeared"
focus_window "$window"

expect_nothing_changed() {
    expect_same_file "record" "$XSESSION_DIR/before/record" "$record"
    expect_same_file "configuration" "$XSESSION_DIR/before/config" "$config"
}

case $action in
save)
    row=$4 key=$5 code=$6
    rows=$(xsession_bands "$window" | wc -l)
    xsession_click_band "$window" "$row"
    xsession_click_band "$window" "$rows"
    xsession_wait_exit "$pid"
    expect_eq "exit status" 0 "$XSESSION_STATUS"

    # The record: LANGUAGE replaced, every other value kept (in whatever order).
    expect_eq "record" \
        "$(sed "s/^LANGUAGE=.*/LANGUAGE=$key/" "$XSESSION_DIR/before/record" | sort)" \
        "$(sort "$record")"

    # The configuration (expected_config).
    expected_config "$code" "$XSESSION_DIR/before/config" >"$XSESSION_DIR/expected-config"
    grep -q "MORVA $code " "$XSESSION_DIR/expected-config" \
        || xsession_fail "the sample configuration starts no MORVA"
    expect_same_file "configuration" "$XSESSION_DIR/expected-config" "$config"
    [ ! -e "$install/Quillmarsh/dosboxQuillmarsh_temp.conf" ] \
        || fail "the scratch configuration was left behind"
    ;;
close-button)
    wmctrl -i -c "$window"
    xsession_wait_exit "$pid"
    expect_eq "exit status" 0 "$XSESSION_STATUS"
    expect_nothing_changed
    ;;
escape)
    xdotool key Escape
    # Give a window that would close on Escape the time to do so.
    sleep 1
    ! xsession_gone "$pid" || fail "the program ended on Escape"
    expect_eq "mapped windows after Escape" "$window" "$(xsession_mapped_windows "$pid")"
    expect_nothing_changed
    wmctrl -i -c "$window"
    xsession_wait_exit "$pid"
    ;;
*) xsession_fail "unknown action $action" ;;
esac

[ ! -e "$install/Quillmarsh/played.log" ] || fail "the game was started"
finish
