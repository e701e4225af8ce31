#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a plain build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the 64-bit Windows program (scripts/windows.sh, which
# builds Qt for Windows on its first run on a machine) and runs its tests under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"

jobs=$(nproc)
run() {
    local build=$1; shift
    cmake -S "$top" -B "$top/$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$top/$build" -j "$jobs"
    (cd "$top/$build" && ctest --output-on-failure -j "$jobs")
}

run build
run build-sanitize -DQUILLMARSH_SANITIZE=ON

bash "$top/scripts/windows.sh" >/dev/null
(cd "$top/build-windows" && ctest --output-on-failure -j "$jobs")
