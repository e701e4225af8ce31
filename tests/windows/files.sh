#!/usr/bin/env bash
# Usage: files.sh side-by-side SAVE_ONCE
#        files.sh folder-not-writable SAVE_ONCE
#
# Whole saves of the Windows build under Wine, each in a process of its own (SAVE_ONCE, a
# Windows helper that saves as the window does), on a French installation:
#   side-by-side         two copies save at once, one "French with subtitles", the other
#                        "French": the configuration ends as one whole text, the record tells
#                        the same language, and nothing is left beside the configuration;
#   folder-not-writable  the game's folder may not be written by the player (the file itself
#                        may): the configuration stays as it was, LANGUAGE is still written.
set -euo pipefail
source "$(dirname "$0")/wineplayer.sh"
action=$1 save_once=$2

player_start
save_once=$(wine_install "$save_once")
install_game
record_set LANGUAGE FRENCH
record_set PATH "$game_win"

case $action in
side-by-side)
    # The sample configuration as each save leaves it (expected_config, ../program/testlib.sh).
    expected_config FRS "$XSESSION_DIR/before-config" >"$XSESSION_DIR/FRENCH_SUBTITLED"
    expected_config FRA "$XSESSION_DIR/before-config" >"$XSESSION_DIR/FRENCH"
    wine_spawn "$save_once" -platform windows FsubsClicked
    first=$WINE_PID
    wine_spawn "$save_once" -platform windows FnosubsClicked
    second=$WINE_PID
    xsession_wait_exit "$first"
    expect_eq "exit status of the first" 0 "$XSESSION_STATUS"
    xsession_wait_exit "$second"
    expect_eq "exit status of the second" 0 "$XSESSION_STATUS"
    language=$(record_get 32 LANGUAGE)
    case $language in
    FRENCH | FRENCH_SUBTITLED)
        expect_same_file "configuration beside LANGUAGE=$language" \
            "$XSESSION_DIR/$language" "$config"
        ;;
    *) fail "LANGUAGE is '$language'" ;;
    esac
    ;;
folder-not-writable)
    chmod 555 "$game"
    wine_spawn "$save_once" -platform windows FsubsClicked
    xsession_wait_exit "$WINE_PID"
    chmod 755 "$game"
    expect_eq "exit status" 0 "$XSESSION_STATUS"
    expect_same_file "configuration" "$XSESSION_DIR/before-config" "$config"
    expect_eq "LANGUAGE in the 32-bit view" FRENCH_SUBTITLED "$(record_get 32 LANGUAGE)"
    ;;
*) xsession_fail "unknown action $action" ;;
esac
expect_eq "files in the game's folder" dosboxQuillmarsh_single.conf "$(ls -A "$game")"
finish
