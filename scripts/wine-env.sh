#!/usr/bin/env bash
# Runs a command inside a private Wine session for the Windows build in BUILD_DIR:
#   scripts/wine-env.sh BUILD_DIR COMMAND [ARGS...]
# - its own Xvfb (DISPLAY is set for the command), so the windows platform of the
#   programs has a screen, nothing shows on the user's, and screenshots are exact;
# - the Wine prefix BUILD_DIR/wineprefix, made on first use;
# - one persistent Wine server for every program the command starts (a start
#   then costs a fraction of a second instead of seconds);
# - WINEPATH and the rest as scripts/wine-common.sh sets them.
# The session ends with the command; its exit status is the command's.
set -euo pipefail
# shellcheck source=scripts/wine-common.sh
. "$(dirname "$0")/wine-common.sh"

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR COMMAND [ARGS...]" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
session=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-wine.XXXXXX")

xvfb_pid=""
finish() {
    # Only this session's server and display: WINEPREFIX names the server.
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$session"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$session/display" 2>"$session/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$session/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$session/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=:$(tr -d '\n' <"$session/display")
export DISPLAY

mkdir -p "$WINEPREFIX"
wineserver -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-env: making the Wine prefix $WINEPREFIX" >&2
fi
# Start Wine's own background programs (services, the desktop process) now and
# away from the command's output: started by the first program of the command,
# they would inherit its output pipe and keep it open after that program ends,
# and whoever reads the pipe (ctest, GoogleTest's test listing) would wait on.
wineboot -i </dev/null >/dev/null 2>&1
export TARNWELL_WINE_SESSION=1

set +e
"$@"
status=$?
set -e
exit "$status"
