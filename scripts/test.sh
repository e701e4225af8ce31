#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a plain build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer.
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
