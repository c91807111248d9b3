#!/usr/bin/env bash
# Builds, once, what the Windows cross build needs besides MinGW-w64 itself:
#   Qt 6 (Core, Gui, Widgets, Test, the windows platform and style plugins)
#   libjpeg-turbo (with its SIMD code) and GoogleTest, all for x86_64 MinGW-w64,
# from Debian's own sources, into ${XDG_CACHE_HOME:-~/.cache}/tarnwell/<key>.
# The key names the source versions and a hash of the configure options, so a
# second run with the same key costs nothing. Each part writes a "complete"
# marker only after its install, so a build that stopped half way is redone.
#
#   scripts/build-windows-toolchain.sh              build what is missing, print the folder
#   scripts/build-windows-toolchain.sh --print-dir  only print the folder (nothing is built)
#   scripts/build-windows-toolchain.sh --check      exit 0 when everything is built
#
# JOBS (default: the number of processors) sets the build's parallelism.
set -euo pipefail

mode=build
case ${1:-} in
    --print-dir) mode=print ;;
    --check) mode=check ;;
    "") ;;
    *) echo "usage: $0 [--print-dir|--check]" >&2; exit 2 ;;
esac

# Source versions: the same ones as Debian's host packages, so the host tools
# (moc, uic, rcc) of Debian's Qt match the cross-built libraries exactly.
source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }
qt_version=$(source_version qt6-base-dev-tools)
jpeg_version=$(source_version libjpeg62-turbo-dev)
gtest_version=$(source_version libgtest-dev)
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null || true)
for v in qt_version jpeg_version gtest_version gcc_version; do
    if [ -z "${!v}" ]; then
        echo "build-windows-toolchain: ${v%_version} is missing; run scripts/install-deps.sh windows" >&2
        exit 1
    fi
done
case $qt_version in
    6.4.2*) ;;
    *) echo "build-windows-toolchain: expected Debian's Qt 6.4.2 host tools, found $qt_version" >&2; exit 1 ;;
esac

# Qt: only the modules and plugins the program uses. Debian's source is trimmed
# (no tablet or accessibility bridges), so tablet events are off; OpenGL is off
# through its input switch (the feature alone leaves dynamic OpenGL on); direct2d
# stays at its default because the windows platform plugin needs it to link.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DFEATURE_network=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_opengl=OFF
    -DINPUT_opengl=no
    -DFEATURE_printsupport=OFF
    -DFEATURE_tabletevent=OFF
)
jpeg_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DENABLE_SHARED=ON
    -DENABLE_STATIC=OFF
    -DWITH_TURBOJPEG=OFF
    -DWITH_SIMD=ON
    -DREQUIRE_SIMD=ON
)
gtest_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DINSTALL_GTEST=ON
)

# The tool chain file the parts are built with. It also stays in the cache for
# good: Qt's installed qt.toolchain.cmake loads it again by this absolute path.
read -r -d '' toolchain_text <<'EOF' || true
# MinGW-w64 x86_64 (posix threads) from Debian; written by build-windows-toolchain.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_STRIP x86_64-w64-mingw32-strip)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

short_version() { echo "$1" | sed -e 's/^[0-9]*://' -e 's/[+~-].*//'; }
options_hash=$(printf '%s\n' "$gcc_version" "$qt_version" "$jpeg_version" "$gtest_version" \
    "${qt_options[@]}" -- "${jpeg_options[@]}" -- "${gtest_options[@]}" -- "$toolchain_text" |
    sha256sum | cut -c1-12)
key="mingw64-gcc$(short_version "$gcc_version")-qt$(short_version "$qt_version")-jpeg$(short_version "$jpeg_version")-gtest$(short_version "$gtest_version")-$options_hash"
root="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwell/$key"

complete() { [ -f "$root/$1/complete" ]; }
all_complete() { complete qt && complete libjpeg-turbo && complete googletest; }

case $mode in
    print) echo "$root"; exit 0 ;;
    check) all_complete; exit $? ;;
esac
if all_complete; then
    echo "$root"
    exit 0
fi

jobs=${JOBS:-$(nproc)}
mkdir -p "$root/toolchain" "$root/work"
toolchain="$root/toolchain/mingw-w64-x86_64.cmake"
printf '%s\n' "$toolchain_text" >"$toolchain"
log() { echo "build-windows-toolchain: $*" >&2; }
started=$(date +%s)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi

# apt-get source needs a deb-src entry. When the machine has none, add one made
# from its Debian entry for the time of the download, then take it away again.
added_sources=""
remove_sources() {
    if [ -n "$added_sources" ]; then
        $sudo rm -f "$added_sources"
        $sudo apt-get update -q >/dev/null 2>&1 || true
        added_sources=""
    fi
}
trap remove_sources EXIT
ensure_deb_src() {
    if apt-get source --print-uris -qq qt6-base >/dev/null 2>&1; then return; fi
    local src=/etc/apt/sources.list.d/tarnwell-deb-src.sources
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
        # deb822: every stanza whose Types has "deb" again with "deb-src".
        cat /etc/apt/sources.list.d/*.sources |
            awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:([^\n]* )?deb([ \n]|$)/ {
                     sub(/Types:[^\n]*/, "Types: deb-src"); print }' >"$root/work/deb-src.sources"
    fi
    if [ ! -s "$root/work/deb-src.sources" ] && [ -f /etc/apt/sources.list ]; then
        src=/etc/apt/sources.list.d/tarnwell-deb-src.list
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$root/work/deb-src.sources"
    fi
    if [ ! -s "$root/work/deb-src.sources" ]; then
        log "no Debian entry in the apt sources to derive a deb-src entry from"
        exit 1
    fi
    log "adding a deb-src entry for the download ($src)"
    $sudo cp "$root/work/deb-src.sources" "$src"
    added_sources=$src
    $sudo apt-get update -q >/dev/null
}

# Unpacks Debian's source package <name> at <version>, with Debian's patches
# applied, into $root/work/<name>-src.
fetch_source() {
    local name=$1 version=$2 dir="$root/work/$1-src"
    if [ -f "$dir/.unpacked" ]; then return; fi
    ensure_deb_src
    rm -rf "$root/work/$name-download" "$dir"
    mkdir -p "$root/work/$name-download"
    cd "$root/work/$name-download"
    if ! apt-get source -q --download-only "$name=$version"; then
        log "$name $version is not in the archive; taking its current version"
        apt-get source -q --download-only "$name"
    fi
    dpkg-source -x ./*.dsc "$dir"
    cd - >/dev/null
    touch "$dir/.unpacked"
    rm -rf "$root/work/$name-download"
}

build_part() {
    local part=$1 source_dir=$2
    shift 2
    local build_dir="$root/work/$part-build"
    rm -rf "$build_dir" "$root/${part:?}"
    local t0
    t0=$(date +%s)
    log "configuring $part"
    nice -n 10 cmake -S "$source_dir" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$root/$part" "$@"
    log "building $part with $jobs jobs"
    nice -n 10 cmake --build "$build_dir" -j "$jobs"
    nice -n 10 cmake --install "$build_dir" --strip
    date -u +%FT%TZ >"$root/$part/complete"
    log "$part done in $(($(date +%s) - t0)) s"
    rm -rf "$build_dir"
}

if ! complete libjpeg-turbo; then
    fetch_source libjpeg-turbo "$jpeg_version"
    build_part libjpeg-turbo "$root/work/libjpeg-turbo-src" "${jpeg_options[@]}"
fi
if ! complete googletest; then
    build_part googletest /usr/src/googletest "${gtest_options[@]}"
fi
if ! complete qt; then
    fetch_source qt6-base "$qt_version"
    remove_sources
    build_part qt "$root/work/qt6-base-src" "${qt_options[@]}"
fi
remove_sources
rm -rf "$root/work"
log "all built in $(($(date +%s) - started)) s; $(du -sh "$root" | cut -f1) in $root"
echo "$root"
