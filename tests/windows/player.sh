#!/usr/bin/env bash
# Usage: player.sh LANGUAGE ROW KEY CODE
#
# A player at the Windows program under Wine: the record (in the registry's 32-bit view) says
# LANGUAGE; the window, with a close button only and a fixed size, shows its pair; the player
# clicks row ROW of the window (row 1 is the picture) and then "Save and Close". The
# configuration comes out byte for byte as expected with CODE on its MORVA line, LANGUAGE becomes
# KEY in the 32-bit view, nothing is written to the 64-bit view, no file is left beside the
# configuration, and the status is 0.
set -euo pipefail
source "$(dirname "$0")/wineplayer.sh"
language=$1 row=$2 key=$3 code=$4

player_start
install_game
record_set LANGUAGE "$language"
record_set PATH "$game_win"
expect_eq "PATH as stored" "$game_win" "$(record_get 32 PATH)"

wine_spawn "$program"
pid=$WINE_PID
window=$(find_window "Quillmarsh Settings") \
    || xsession_fail "no window titled \"Quillmarsh Settings\" appeared"
focus_window "$window"

expect_close_button_only "$window"
rows=$(window_bands "$window" | wc -l)
expect_eq "rows of content (picture, two radio buttons, push button)" 4 "$rows"
click_band "$window" "$row"
click_band "$window" "$rows"
xsession_wait_exit "$pid"
expect_eq "exit status" 0 "$XSESSION_STATUS"

expect_eq "LANGUAGE in the 32-bit view" "$key" "$(record_get 32 LANGUAGE)"
record_key_exists 64 && fail "the record was written to the 64-bit view"

# The configuration (expected_config in ../program/testlib.sh).
expected_config "$code" "$XSESSION_DIR/before-config" >"$XSESSION_DIR/expected-config"
expect_same_file "configuration" "$XSESSION_DIR/expected-config" "$config"
expect_eq "files in the game's folder" dosboxQuillmarsh_single.conf "$(ls -A "$game")"
finish
