# Sourced by the Windows tests: runs Windows programs with wine64 as an ordinary user, each test
# in a folder and a Wine prefix of its own.
#
# Wine must not run as root: root writes a read-only file all the same, so the file tests would
# prove nothing. When the tests run as root, Wine runs as the system user quillmarsh-wine
# (created when missing); otherwise as the user running the tests. That user may not reach the
# build folder (a checkout under /root, say), so everything Wine runs is copied to a stage
# folder under /tmp first.
#
# The stage (made once per test run by the wine_prefix fixture, wine-stage.sh):
#   STAGE/program/  the player's folder (the program, Qt's DLLs and plugins, MinGW's runtime)
#   STAGE/prefix/   a Wine prefix, initialised once (wineboot takes some ten seconds)
# Each test (wine_begin):
#   WINE_DIR/prefix/   a copy of the stage's prefix: hard links, with the registry files copied,
#                      since those are the only files of a prefix Wine rewrites (by renaming a
#                      new file over them)
#   WINE_DIR/program/  the player's folder, hard links too; wine_install adds programs to it
#
#   wine_begin          reads the stage named by $QUILLMARSH_WINE_STAGE and sets WINE_DIR
#   wine_install FILE   copies a Windows program into WINE_DIR/program; prints its new path
#   wine_run PROGRAM [ARGS]  runs a Windows program as the Wine user, in the foreground, with
#                      a hang guard; passes on the variables QUILLMARSH_* and QT_*
#   wine_spawn PROGRAM [ARGS]  the same in the background; its pid in WINE_PID
#   wine_reg ARGS       runs Wine's reg.exe
#   wine_win_path PATH  the Windows name of a path under WINE_DIR (C:\... inside the prefix,
#                      Z:\... elsewhere)
#   wine_end            ends every Windows process of the prefix and removes WINE_DIR

WINE_USER=${QUILLMARSH_WINE_USER:-quillmarsh-wine}
WINE_BIN=${QUILLMARSH_WINE:-/usr/lib/wine/wine64}
WINE_SERVER=${QUILLMARSH_WINESERVER:-/usr/lib/wine/wineserver}
WINE_TIMEOUT=${QUILLMARSH_WINE_TIMEOUT:-120}
WINE_DIR=
WINE_PID=

wine_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Makes sure the Wine user exists; prints nothing.
wine_ensure_user() {
    [ "$(id -u)" -eq 0 ] || return 0
    getent passwd "$WINE_USER" >/dev/null && return 0
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$WINE_USER" 2>/dev/null \
        || getent passwd "$WINE_USER" >/dev/null \
        || wine_fail "cannot create the user $WINE_USER"
}

# Runs a command as the Wine user, with a clean environment for Wine and the prefix PREFIX.
wine_as_user() {
    local prefix=$1 home=$2
    shift 2
    local environment=(PATH=/usr/bin:/bin HOME="$home" USER="$WINE_USER" LANG=C.UTF-8
        WINEPREFIX="$prefix" WINEDEBUG="${QUILLMARSH_WINEDEBUG:--all}"
        # No download prompts for Wine's .NET and HTML engines: nothing here uses them.
        WINEDLLOVERRIDES="mscoree,mshtml=")
    [ -z "${DISPLAY:-}" ] || environment+=(DISPLAY="$DISPLAY")
    local name
    while IFS= read -r name; do
        environment+=("$name=${!name}")
    done < <(compgen -e | grep -E '^(QUILLMARSH_|QT_)' | grep -vE '^QUILLMARSH_WINE')
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid="$WINE_USER" --regid="$WINE_USER" --clear-groups \
            env -i "${environment[@]}" "$@"
    else
        env -i "${environment[@]}" "$@"
    fi
}

# wine_own [-R] FILE...: gives files to the Wine user (nothing to do unless run as root).
wine_own() {
    [ "$(id -u)" -eq 0 ] || return 0
    local options=()
    [ "$1" != -R ] || { options=(-R); shift; }
    chown "${options[@]}" "$WINE_USER:$WINE_USER" "$@"
}

wine_begin() {
    local stage
    [ -n "${QUILLMARSH_WINE_STAGE:-}" ] && [ -f "$QUILLMARSH_WINE_STAGE" ] \
        || wine_fail "no Wine stage: run the test through ctest (fixture wine_prefix)"
    stage=$(cat "$QUILLMARSH_WINE_STAGE")
    [ -d "$stage/prefix" ] || wine_fail "the Wine stage $stage has no prefix"
    wine_ensure_user
    WINE_DIR=$(mktemp -d "$stage/test.XXXXXX")
    chmod 755 "$WINE_DIR"
    cp -a --link "$stage/prefix" "$WINE_DIR/prefix"
    local registry
    for registry in "$stage"/prefix/*.reg; do
        cp -a --remove-destination "$registry" "$WINE_DIR/prefix/"
    done
    cp -a --link "$stage/program" "$WINE_DIR/program"
    mkdir -p "$WINE_DIR/home"
    wine_own -R "$WINE_DIR/home"
    wine_own "$WINE_DIR" "$WINE_DIR/program"
}

wine_install() {
    local file=$1
    cp "$file" "$WINE_DIR/program/"
    chmod 755 "$WINE_DIR/program/$(basename "$file")"
    echo "$WINE_DIR/program/$(basename "$file")"
}

wine_run() {
    wine_as_user "$WINE_DIR/prefix" "$WINE_DIR/home" \
        timeout --kill-after=10 "$WINE_TIMEOUT" "$WINE_BIN" "$@"
}

wine_spawn() {
    wine_run "$@" &
    WINE_PID=$!
}

wine_reg() {
    wine_run reg "$@"
}

wine_win_path() {
    local path=$1
    case $path in
    "$WINE_DIR/prefix/drive_c"/*) path=C:${path#"$WINE_DIR/prefix/drive_c"} ;;
    /*) path=Z:$path ;;
    *) wine_fail "not an absolute path: $path" ;;
    esac
    echo "${path//\//\\}"
}

wine_end() {
    [ -n "$WINE_DIR" ] || return 0
    # The detached game, Wine's own services: nothing of the prefix outlives the test.
    wine_as_user "$WINE_DIR/prefix" "$WINE_DIR/home" "$WINE_SERVER" -k 2>/dev/null || true
    wine_as_user "$WINE_DIR/prefix" "$WINE_DIR/home" "$WINE_SERVER" -w 2>/dev/null || true
    if [ -z "${QUILLMARSH_WINE_KEEP:-}" ]; then
        rm -rf "$WINE_DIR"
    else
        echo "kept $WINE_DIR" >&2
    fi
    WINE_DIR=
}
