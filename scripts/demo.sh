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

# As docs/window.png is made, on this installation.
bash "$top/scripts/screenshot.sh" "$program" "$demo/screenshot.png" "$demo/registry"
echo "No display: the window ran on a virtual one; screenshot: $demo/screenshot.png"
