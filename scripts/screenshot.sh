#!/bin/bash
# Renders the screenshot of the README and of the software-centre metadata from
# the real program: started in its own Xvfb beside the sample photograph, after
# a click on buLoadRawImage and one on buFillDestImg, its window captured.
#   scripts/screenshot.sh [BUILD_DIR [OUTPUT]]   (build, resources/screenshot.png)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
output=${2:-$root/resources/screenshot.png}
# The photograph's name and the window's caption, as the build knows them.
eval "$(cmake -P "$root/cmake/TarnwellFacts.cmake")"

work=$(mktemp -d)
program=
XVFB_PID=
trap 'kill $program $XVFB_PID 2>/dev/null || true; rm -rf "$work"' EXIT

# A copy of the program in a folder of its own, so that no stored placement
# from another run moves or sizes the window.
cp "$build/src/app/tarnwell" "$root/resources/sample/$TARNWELL_PHOTO_NAME" "$work/"

. "$root/scripts/xvfb.sh"
start_xvfb || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb

(cd "$work" && exec ./tarnwell) &
program=$!
window=
for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name "^$TARNWELL_CAPTION\$" 2>/dev/null || true)
    [ -n "$window" ] && break
    sleep 0.05
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }

xdotool mousemove --window "$window" 68 20 click 1    # buLoadRawImage
xdotool mousemove --window "$window" 242 52 click 1   # buFillDestImg
# The pointer leaves the window, so that no button shows it hovering.
xdotool mousemove 1200 1000
sleep 1

# Without dates, the same window gives the same file.
import -window "$window" -define png:exclude-chunks=date,time "png:$output"
xdotool mousemove --window "$window" 240 20 click 1   # buQuit
wait "$program"
echo "screenshot: wrote $output"
