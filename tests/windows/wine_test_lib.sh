# Shared by the tests of the Windows build under Wine (sourced, bash).
# The tests run inside scripts/wine-env.sh: one Xvfb, one Wine prefix and one
# persistent Wine server. A script started without it starts it for itself.
# shellcheck shell=bash

source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${TARNWELL_WINE_SESSION:-}" ]; then
    exec "$source_root/scripts/wine-env.sh" "$1" bash "$0" "$@"
fi
# shellcheck source=scripts/wine-common.sh
. "$source_root/scripts/wine-common.sh"

photo=Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg
caption='Tarnwell, version 25 Jan 19'
crlf=$'\r\n'

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-wine-test.XXXXXX")
pids=()
cleanup() {
    # Any program a failed check left running, then the files.
    wine taskkill /F /IM Tarnwell.exe >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/program.log" ]; then
        echo "what the program and Wine printed last:" >&2
        tail -n 20 "$work/program.log" >&2
    fi
    import -window root "$work/failure.png" 2>/dev/null &&
        cp "$work/failure.png" "${TARNWELL_TEST_FAILURE_SHOT:-/tmp/tarnwell-wine-failure.png}" &&
        echo "screen at the failure: ${TARNWELL_TEST_FAILURE_SHOT:-/tmp/tarnwell-wine-failure.png}" >&2
    exit 1
}

# The settings file that a close writes for this placement.
settings_text() {
    printf '[WindowProperties]\r\nHeight=%s\r\nWidth=%s\r\nTop=%s\r\nLeft=%s\r\n' "$1" "$2" "$3" "$4"
}

# Starts PROGRAM.exe under Wine with the current directory DIR:  start_program DIR PROGRAM.exe
# The Wine process's id is left in $program_pid.
start_program() {
    (cd "$1" && exec wine "$2") >>"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}

# Prints the X windows whose title is exactly $1 (one a line).
windows_titled() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true
}

# Waits until exactly $2 (default 1) windows are titled $1 and prints their ids.
wait_windows() {
    local want=${2:-1} ids
    for _ in $(seq 600); do
        ids=$(windows_titled "$1")
        if [ -n "$ids" ] && [ "$(echo "$ids" | wc -l)" -eq "$want" ]; then
            echo "$ids"
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Waits until process $1 has ended.
wait_exit() {
    for _ in $(seq 300); do
        kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }
        sleep 0.05
    done
    return 1
}

# Asks every running Tarnwell.exe to close, as Windows' task manager and the
# task bar's Close do: a close message to its windows.
request_close() {
    wine taskkill /IM Tarnwell.exe >/dev/null 2>&1 || true
}

# Screen position and size of X window $1: sets x, y, width, height.
window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    # shellcheck disable=SC2153
    x=$X y=$Y width=$WIDTH height=$HEIGHT
}

# Clicks at screen position ($1, $2) with the first button (X test extension).
click_at() {
    xdotool mousemove --sync "$1" "$2" click 1
}

# What the screen shows in the rectangle W x H at (X, Y) of the client area whose
# top-left corner is at ($x, $y) on the screen, as a PPM file $5.
grab() {
    local shot=$work/screen.png
    import -window root "$shot"
    convert "$shot" -crop "$3x$4+$((x + $1))+$((y + $2))" +repage -depth 8 "ppm:$5"
}

# The number of pixels in which two pictures differ.
pixels_differing() {
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

# Waits up to 10 s until the rectangle W x H at (X, Y) of the client area shows
# exactly the picture $5.
wait_shows() {
    for _ in $(seq 50); do
        grab "$1" "$2" "$3" "$4" "$work/shown.ppm"
        [ "$(pixels_differing "$work/shown.ppm" "$5")" = 0 ] && return 0
        sleep 0.2
    done
    return 1
}

# The sample photograph as libjpeg-turbo decodes it with the program's settings
# (accurate integer inverse DCT, smooth upsampling), into $work/photo.ppm, and
# with its channels rotated (red from green, green from blue, blue from red)
# into $work/rotated.ppm.
decode_photo() {
    djpeg -dct int -ppm "$source_root/resources/sample/$photo" >"$work/photo.ppm"
    convert "$work/photo.ppm" -separate -swap 0,1 -swap 1,2 -combine -depth 8 "ppm:$work/rotated.ppm"
    [ "$(identify -format %wx%h "$work/photo.ppm")" = 146x120 ] || fail "unexpected sample photograph"
}
