#!/bin/sh
# Runs a command with an X server of its own, which ends with it.
#   scripts/with-xvfb.sh COMMAND [ARGUMENT...]
# The command's exit status is the script's.
set -eu
. "$(dirname "$0")/xvfb.sh"
start_xvfb || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
trap 'exit 143' TERM INT HUP
status=0
"$@" || status=$?
exit "$status"
