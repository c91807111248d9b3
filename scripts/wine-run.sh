#!/usr/bin/env bash
# Runs a program of the Windows build under Wine:  scripts/wine-run.sh PROGRAM.exe [ARGS...]
# CMake's emulator for the cross build, so ctest and GoogleTest's test listing use it.
# Inside scripts/wine-env.sh it uses that script's display, prefix and Wine server;
# alone, it uses the Wine prefix of the build folder that holds the program.
set -euo pipefail
# shellcheck source=scripts/wine-common.sh
. "$(dirname "$0")/wine-common.sh"

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGS...]" >&2
    exit 2
fi
program=$1
shift

if [ -z "${WINEPREFIX:-}" ]; then
    dir=$(dirname "$(readlink -f "$program")")
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    if [ "$dir" = / ]; then
        echo "wine-run: $program is in no build folder; set WINEPREFIX" >&2
        exit 2
    fi
    export WINEPREFIX=$dir/wineprefix
fi

# Wine hands a Windows program none of the Unix QT_* variables; it gives it each
# WINEQT_* one under the name without "WINE" instead. Pass the caller's QT_* on
# that way (ctest's test environments use them, such as QT_SCALE_FACTOR).
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)

# GoogleTest's test listing is read by CMake line by line; a Windows program ends
# its lines with CR LF, and the CR would stick to the test suites' names.
for argument in "$@"; do
    if [ "$argument" = --gtest_list_tests ]; then
        wine "$program" "$@" | tr -d '\r'
        exit "${PIPESTATUS[0]}"
    fi
done
exec wine "$program" "$@"
