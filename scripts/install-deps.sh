#!/bin/sh
# Installs the Debian 12 packages that Tarnwell needs and that are missing.
# Idempotent: does nothing (and needs no network) when everything is there.
#   scripts/install-deps.sh            build, run and test
#   scripts/install-deps.sh bench      also benchmark tools
#   scripts/install-deps.sh fuzz       also clang with libFuzzer and sanitizers
#   scripts/install-deps.sh icons      also the renderers for the icon artwork
#   scripts/install-deps.sh screenshot also the window capture for the screenshot
#   scripts/install-deps.sh format     also clang-format
#   scripts/install-deps.sh windows    also the cross build for Windows and Wine to test it
#   scripts/install-deps.sh deb        also the Debian package's tools (make deb)
#   scripts/install-deps.sh --only GROUP...  the groups alone, without what the build needs
#     (debcheck: what tests/install/deb_e2e.sh drives the installed package with)
set -eu

base="g++ cmake make ninja-build pkg-config qt6-base-dev qt6-qpa-plugins
libjpeg62-turbo-dev libjpeg-turbo-progs googletest libgtest-dev
xvfb xdotool openbox libxcb1-dev fonts-dejavu-core
desktop-file-utils appstream libglib2.0-bin
weston qt6-wayland xwayland strace valgrind
dpkg-dev man-db file"
bench="libbenchmark-dev hyperfine time"
fuzz="clang libclang-rt-14-dev"
icons="librsvg2-bin icoutils icnsutils"
screenshot="imagemagick"
format="clang-format"
# MinGW-w64 with posix threads (Qt needs them), Debian's Qt host tools and sources
# (dpkg-dev unpacks them), nasm for libjpeg-turbo's SIMD code, 64-bit Wine, NSIS,
# zip, and the X tools the tests under Wine click and read the screen with.
windows="g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev nasm
wine wine64 nsis zip unzip xvfb xdotool imagemagick"
# The package check. (dpkg-dev, for dpkg-shlibdeps, which computes the package's
# dependencies from the executable's libraries, and dpkg-buildflags, and man-db, which
# renders its manual page, are in base: the tests build and check the package too.)
deb="lintian"
# An X server, the clicks and the desktop's launcher, beside an installed package.
debcheck="xvfb xdotool libglib2.0-bin"

want=$base
if [ "${1:-}" = --only ]; then
    shift
    want=""
fi
for group in "$@"; do
    case $group in
        bench) want="$want $bench" ;;
        fuzz) want="$want $fuzz" ;;
        icons) want="$want $icons" ;;
        screenshot) want="$want $screenshot" ;;
        format) want="$want $format" ;;
        windows) want="$want $windows" ;;
        deb) want="$want $deb" ;;
        debcheck) want="$want $debcheck" ;;
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=""
for pkg in $want; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
# A minimal system may have no package lists at all; fetch them once.
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ]; then
    $sudo apt-get update -q
fi
# shellcheck disable=SC2086
if ! $sudo apt-get install -y -q --no-install-recommends $missing; then
    # Stale package lists name files the archive no longer has: refresh, try again.
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends $missing
fi
