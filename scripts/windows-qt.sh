#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (MinGW-w64) from Debian's own qtbase source package, once per
# machine, and prints the folder that holds it. The build is kept in a cache folder outside the
# checkout, keyed by the source version and the configure options; a later run with the same
# key finds it complete and prints its folder at once. Only what the program and its tests use
# is built: QtCore, QtGui, QtWidgets, QtTest, the Windows platform plugin, the JPEG and the
# Windows style plugins, and the host tools (qmake, moc, rcc, uic).
set -euo pipefail

cache=${QUILLMARSH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmarsh}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The source package comes from the Debian archive apt already uses; it needs deb-src entries.
if ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q '^Version:'; then
    echo "Adding deb-src entries for the Debian archive apt already uses" >&2
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        grep -q '^URIs:.*debian' "$file" || continue
        "${sudo[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$file"
    done
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            "${sudo[@]}" tee /etc/apt/sources.list.d/quillmarsh-deb-src.list >/dev/null
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
fi
version=$(apt-cache showsrc qtbase-opensource-src | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$version" ] || { echo "windows-qt: no qtbase-opensource-src source package" >&2; exit 1; }

options=(
    -opensource -confirm-license -release -shared
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -nomake examples -nomake tests -no-compile-examples
    -no-opengl -no-dbus -no-icu -no-direct2d -no-freetype -no-harfbuzz
    -qt-zlib -qt-libjpeg -qt-libpng -qt-pcre
    # The source package leaves out the tablet header that this feature needs.
    -no-feature-tabletevent
    -no-feature-sql -no-feature-network -no-feature-printer -no-feature-concurrent
    -no-feature-xml -no-feature-dom -no-feature-vulkan
)
targets="sub-widgets sub-winmain sub-testlib sub-platformsupport"
plugins="platforms/windows imageformats/jpeg styles/windowsvista"
key=$(printf '%s\n' "$version" "${options[*]}" "$targets" "$plugins" | sha256sum | cut -c1-12)
qt=$cache/qt-${version//[^A-Za-z0-9.+-]/_}-mingw64-$key

mkdir -p "$cache"
exec 9>"$cache/.build.lock"
flock 9 # another copy of this script may be building the same Qt
if [ -f "$qt/.complete" ]; then
    echo "$qt"
    exit 0
fi

echo "Building Qt $version for Windows in $qt (once per machine)" >&2
rm -rf "$qt"
mkdir -p "$qt.source"
(cd "$qt.source" && apt-get source -q --download-only qtbase-opensource-src="$version" >&2)
dpkg-source -x --no-copy "$qt.source"/qtbase-opensource-src_"${version#*:}".dsc "$qt" >&2
rm -rf "$qt.source"

jobs=$(nproc)
# The build names the compiler by prefix; pin it to the POSIX-thread variant, whatever
# alternative the machine has chosen.
mkdir -p "$qt/.compilers"
for tool in gcc g++; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$qt/.compilers/x86_64-w64-mingw32-$tool"
done
export PATH=$qt/.compilers:$PATH
cd "$qt"
# Configured in place with itself as prefix: usable where it was built, with no install step.
./configure -prefix "$qt" "${options[@]}" >configure.log 2>&1 || {
    tail -n 40 configure.log >&2
    exit 1
}
# Only the Makefile of src/ itself: each module's comes when its target is made, so nothing is
# generated for the modules left out. The JPEG plugin links Qt's own copy of libjpeg.
# shellcheck disable=SC2086
(cd src && "$qt/bin/qmake" -o Makefile src.pro && make -j "$jobs" $targets sub-3rdparty-libjpeg) \
    >build.log 2>&1 || {
    tail -n 40 build.log >&2
    exit 1
}
for plugin in $plugins; do
    (cd "src/plugins/$plugin" && "$qt/bin/qmake" && make -j "$jobs") >>build.log 2>&1 || {
        tail -n 40 build.log >&2
        exit 1
    }
done
touch "$qt/.complete"
echo "$qt"
