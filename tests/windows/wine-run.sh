#!/usr/bin/env bash
# Usage: wine-run.sh [--with FILE]... [--qtest] PROGRAM [ARGS...]
#
# Runs a Windows program of the build under Wine: in a folder and a prefix of its own, beside a
# copy of the player's folder and of each FILE, on an X display of its own; returns its exit
# status. With --qtest, PROGRAM is a QtTest suite: its report, which under Wine never reaches
# the terminal through the console, goes to a file and is shown from there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/winelib.sh"
source "$here/../program/xsession.sh"

xsession_start --no-wm
trap 'wine_end; xsession_stop' EXIT
wine_begin
while [ "${1:-}" = --with ]; do
    wine_install "$2" >/dev/null
    shift 2
done
qtest=
if [ "${1:-}" = --qtest ]; then
    qtest=$WINE_DIR/home/report.txt
    shift
fi
program=$(wine_install "$1")
shift
[ -z "$qtest" ] || set -- -o "$(wine_win_path "$qtest"),txt" "$@"
status=0
(cd "$WINE_DIR/program" && wine_run "$program" "$@") || status=$?
[ -z "$qtest" ] || cat "$qtest" 2>/dev/null || echo "no report from the test" >&2
exit "$status"
