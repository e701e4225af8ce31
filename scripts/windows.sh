#!/usr/bin/env bash
# Builds the 64-bit Windows program and its tests with MinGW-w64 in build-windows/, against Qt
# built for Windows once per machine (scripts/windows-qt.sh), and lays out the folder a player
# copies to Windows and runs as it is. The last line printed is that folder's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" >&2

qt=$(bash "$top/scripts/windows-qt.sh")
build=$top/build-windows
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/scripts/mingw-w64-x86_64.cmake" -DQUILLMARSH_QT_DIR="$qt" >&2
cmake --build "$build" -j "$(nproc)" >&2
echo "$build/quillmarsh-settings"
