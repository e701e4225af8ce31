#!/usr/bin/env bash
# Usage: wine-stage.sh setup STAGE_FILE PROGRAM_FOLDER
#        wine-stage.sh cleanup STAGE_FILE
#
# The Windows tests' fixture (see winelib.sh): setup makes the stage folder under /tmp, with a
# copy of the player's folder and a Wine prefix initialised once, and writes its path to
# STAGE_FILE; cleanup removes it.
set -euo pipefail
source "$(dirname "$0")/winelib.sh"
action=$1 stage_file=$2

remove_stage() {
    if [ -f "$stage_file" ]; then
        local stage
        stage=$(cat "$stage_file")
        if [ -d "$stage/prefix" ]; then
            wine_as_user "$stage/prefix" "$stage/home" "$WINE_SERVER" -k 2>/dev/null || true
        fi
        case $stage in /tmp/quillmarsh-wine.*) rm -rf "$stage" ;; esac
        rm -f "$stage_file"
    fi
}

case $action in
setup)
    program=$3
    [ -d "$program" ] || wine_fail "no program folder $program"
    [ -x "$WINE_BIN" ] || wine_fail "$WINE_BIN is missing (Debian package wine64)"
    remove_stage
    wine_ensure_user
    stage=$(mktemp -d /tmp/quillmarsh-wine.XXXXXX)
    chmod 755 "$stage"
    cp -r "$program" "$stage/program"
    chmod -R a+rX "$stage/program"
    mkdir "$stage/home"
    wine_own -R "$stage/home"
    wine_own "$stage"
    start=$SECONDS
    wine_as_user "$stage/prefix" "$stage/home" "$WINE_BIN" wineboot --init
    wine_as_user "$stage/prefix" "$stage/home" "$WINE_SERVER" -w
    [ -f "$stage/prefix/system.reg" ] || wine_fail "wineboot made no prefix in $stage/prefix"
    echo "Wine prefix ready in $((SECONDS - start)) s: $stage/prefix"
    echo "$stage" >"$stage_file"
    ;;
cleanup) remove_stage ;;
*) wine_fail "unknown action $action" ;;
esac
