# Sourced by the wine-*.sh scripts: what a program of the Windows build needs to
# run under Wine. Sets, unless the caller has already set them:
#   TARNWELL_WINDOWS_DEPS  the Qt, libjpeg-turbo and GoogleTest builds (build-windows-toolchain.sh)
#   WINEPATH               the folders of every DLL the programs load: the MinGW-w64
#                          runtime (libstdc++, libgcc, winpthreads), Qt, libjpeg-turbo
#   WINEDEBUG              quiet
#   WINEDLLOVERRIDES       no .NET or browser engine, so a new Wine prefix asks nothing
# shellcheck shell=bash

tarnwell_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${TARNWELL_WINDOWS_DEPS:-}" ]; then
    TARNWELL_WINDOWS_DEPS=$("$tarnwell_scripts/build-windows-toolchain.sh" --print-dir)
fi
export TARNWELL_WINDOWS_DEPS

# A Unix folder as Wine names it: drive Z: is the Unix root.
tarnwell_wine_path() { local p=${1//\//\\}; echo "Z:$p"; }

if [ -z "${WINEPATH:-}" ]; then
    gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
    WINEPATH=""
    for dir in "$gcc_runtime" /usr/x86_64-w64-mingw32/lib \
        "$TARNWELL_WINDOWS_DEPS/qt/bin" "$TARNWELL_WINDOWS_DEPS/libjpeg-turbo/bin"; do
        WINEPATH="$WINEPATH${WINEPATH:+;}$(tarnwell_wine_path "$dir")"
    done
    export WINEPATH
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
