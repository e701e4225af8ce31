#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demo need and is
# missing; does nothing when everything is there.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5gui5 fonts-dejavu-core
    xvfb xauth openbox xdotool x11-utils imagemagick wmctrl libxtst-dev
    binutils-mingw-w64-i686 g++-mingw-w64-i686
    clang libclang-rt-dev
    util-linux procps acl strace
    # The Windows program: MinGW-w64 for 64-bit Windows, Qt for it built from Debian's source
    # package (scripts/windows-qt.sh), and Wine with its own user to run the tests.
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev perl xz-utils
    wine64 passwd
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
