#!/bin/bash
# The real Tarnwell.exe under Wine, in the session's Xvfb: started from a folder of
# its own (so that its settings file is its own), clicked with xdotool, its window
# read back from the screen and its settings file from disk.
#   e2e_test.sh BUILD_DIR PROGRAM.exe placement      opens at the stored placement, a close stores it
#   e2e_test.sh BUILD_DIR PROGRAM.exe defaults       no settings file: the defaults, then exactly the 60-byte file
#   e2e_test.sh BUILD_DIR PROGRAM.exe load-fill      the load shows the photograph, the fill its rotated copy
#   e2e_test.sh BUILD_DIR PROGRAM.exe close-during-load  a close asked for while a large photograph
#       decodes waits for the load, then stores the placement
#   e2e_test.sh BUILD_DIR PROGRAM.exe unwritable     a close that cannot store: error box, window stays
#   e2e_test.sh BUILD_DIR PROGRAM.exe two-instances  two programs closing at once leave one whole file
#   e2e_test.sh BUILD_DIR PROGRAM.exe placement-table WINDOWFRAME.exe
#       every stored placement of tests/data/placements.txt, started and closed
#       without a move, comes back as it was read; where Windows cannot take the
#       position, the close stores the size and where the window is
set -euo pipefail
# shellcheck source=tests/windows/wine_test_lib.sh
. "$(dirname "$0")/wine_test_lib.sh"

program=$2 case=$3
app=$work/app
mkdir -p "$app"
cp "$program" "$app/Tarnwell.exe"
cp "$source_root/resources/sample/$photo" "$app/"
settings=$app/Tarnwellini.txt

# The settings file holds exactly the bytes of file $1.
expect_file() {
    cmp -s "$settings" "$1" || fail "the settings file holds $(od -c "$settings" | head -6), not $(od -c "$1" | head -6)"
}

# Starts the program and waits for its window; sets window, x, y, width, height.
start_and_wait() {
    start_program "$app" Tarnwell.exe
    window=$(wait_windows "$caption") || fail "the window did not appear"
    window_geometry "$window"
}

close_and_wait() {
    request_close
    wait_exit "$program_pid" || fail "the program did not end after the close request"
}

case $case in
placement)
    settings_text 300 500 40 60 | sed 's/Height=300/HEIGHT = 300 /' >"$settings"
    start_and_wait
    echo "window at ${x},${y} size ${width}x${height}"
    [ "$width" -eq 500 ] && [ "$height" -eq 300 ] || fail "client area ${width}x${height}, stored 500x300"
    # The stored Left and Top place the frame; the client area lies inside it.
    ((x >= 60 && x - 60 <= 16 && y >= 40 && y - 40 <= 64)) || fail "client area at ${x},${y} for a frame at 60,40"
    close_and_wait
    settings_text 300 500 40 60 | sed 's/^Height=/HEIGHT=/' >"$work/expected"
    expect_file "$work/expected"
    ;;
defaults)
    start_and_wait
    [ "$width" -eq 480 ] && [ "$height" -eq 340 ] || fail "client area ${width}x${height}, default 480x340"
    ((x >= 10 && x - 10 <= 16 && y >= 10 && y - 10 <= 64)) || fail "client area at ${x},${y} for a frame at 10,10"
    [ ! -e "$settings" ] || fail "the start created the settings file"
    close_and_wait
    [ "$(stat -c %s "$settings")" -eq 60 ] || fail "the settings file has $(stat -c %s "$settings") bytes, not 60"
    settings_text 340 480 10 10 >"$work/expected"
    expect_file "$work/expected"
    ;;
load-fill)
    decode_photo
    start_and_wait
    # The destination view starts hidden and the raw view empty: the window's
    # background, one colour, shows in both places.
    grab 11 104 146 120 "$work/raw-before.ppm"
    [ "$(convert "$work/raw-before.ppm" -format '%k' info:)" = 1 ] || fail "the raw view is not empty at start"
    click_at $((x + 68)) $((y + 20)) # buLoadRawImage
    wait_shows 11 104 146 120 "$work/photo.ppm" ||
        fail "the raw view does not show the photograph ($(pixels_differing "$work/shown.ppm" "$work/photo.ppm") pixels differ)"
    grab 272 104 146 120 "$work/dest-hidden.ppm"
    [ "$(convert "$work/dest-hidden.ppm" -format '%k' info:)" = 1 ] || fail "the destination view shows before the fill"
    click_at $((x + 242)) $((y + 52)) # buFillDestImg
    wait_shows 272 104 146 120 "$work/rotated.ppm" ||
        fail "the destination view does not show the rotated copy ($(pixels_differing "$work/shown.ppm" "$work/rotated.ppm") pixels differ)"
    close_and_wait
    [ -f "$settings" ] || fail "no settings file after the close"
    ;;
close-during-load)
    # 48 megapixels of noise, progressive, without subsampled colour: about three seconds of
    # decoding, longer than Wine takes to deliver the close on a busy machine.
    { printf 'P6\n8000 6000\n255\n'; head -c 144000000 /dev/urandom; } |
        cjpeg -progressive -quality 95 -sample 1x1 >"$app/$photo"
    # The old style (LF line ends), so that the close's store shows.
    printf '[WindowProperties]\nHeight=300\nWidth=500\nTop=40\nLeft=60\n' >"$settings"
    cp "$settings" "$work/old.txt"
    start_and_wait
    threads() { ls "/proc/$program_pid/task" 2>/dev/null | sort; }
    threads >"$work/threads-before"
    click_at $((x + 68)) $((y + 20)) # buLoadRawImage
    # The thread that decodes the photograph.
    decoder=
    for _ in $(seq 200); do
        decoder=$(threads | comm -13 "$work/threads-before" - | head -n1)
        [ -n "$decoder" ] && break
        sleep 0.01
    done
    [ -n "$decoder" ] || fail "no thread of its own decodes the photograph"
    request_close
    [ -d "/proc/$program_pid/task/$decoder" ] || fail "the load ended before the close was asked for"
    while [ -d "/proc/$program_pid/task/$decoder" ]; do
        cmp -s "$settings" "$work/old.txt" || fail "the placement was stored during the load"
        sleep 0.02
    done
    wait_exit "$program_pid" || fail "the close asked for during the load was lost"
    settings_text 300 500 40 60 >"$work/expected.txt"
    expect_file "$work/expected.txt"
    ;;
unwritable)
    # A folder in the settings file's place: no store can create the file, also
    # for root, who may write read-only files.
    mkdir "$settings"
    start_and_wait
    for attempt in 1 2; do
        request_close
        box=$(wait_windows Tarnwell) || fail "close $attempt: no error box captioned with the application title"
        sleep 0.5
        kill -0 "$program_pid" 2>/dev/null || fail "close $attempt: the program ended"
        [ -n "$(windows_titled "$caption")" ] || fail "close $attempt: the window did not stay open"
        # Go on: the report's default button; the window stays and works.
        xdotool windowactivate --sync "$box" key --clearmodifiers Return 2>/dev/null ||
            xdotool key --clearmodifiers Return
        for _ in $(seq 100); do [ -z "$(windows_titled Tarnwell)" ] && break; sleep 0.05; done
        [ -z "$(windows_titled Tarnwell)" ] || fail "close $attempt: the error box did not go"
        kill -0 "$program_pid" 2>/dev/null || fail "close $attempt: the program ended after the report"
    done
    [ -d "$settings" ] || fail "the folder in the settings file's place was changed"
    left=$(cd "$app" && ls -A | LC_ALL=C sort | tr '\n' ' ')
    [ "$left" = "$photo Tarnwell.exe Tarnwellini.txt " ] || fail "the failed stores left files behind: $left"
    ;;
two-instances)
    # Each instance closes with the placement it read at its start, so the file
    # tells which one stored last. Whichever it is, the file is one of the two
    # whole files, never a mixture or a part of one.
    settings_text 300 500 40 60 >"$work/first"
    settings_text 320 520 70 90 >"$work/second"
    for round in 1 2 3; do
        cp "$work/first" "$settings"
        start_program "$app" Tarnwell.exe
        first_pid=$program_pid
        wait_windows "$caption" 1 >/dev/null || fail "round $round: the first window did not appear"
        cp "$work/second" "$settings"
        start_program "$app" Tarnwell.exe
        second_pid=$program_pid
        wait_windows "$caption" 2 >/dev/null || fail "round $round: the second window did not appear"
        request_close
        ended=0
        for pid in "$first_pid" "$second_pid"; do
            if wait_exit "$pid"; then ended=$((ended + 1)); fi
        done
        got=$(od -c "$settings" | head -6)
        if [ "$ended" -eq 2 ]; then
            cmp -s "$settings" "$work/first" || cmp -s "$settings" "$work/second" ||
                fail "round $round: the file is neither instance's: $got"
        else
            # One close found the file held by the other and reported it (the
            # store shares the file with nobody while it writes). The file still
            # holds five whole lines, each value from one of the two.
            LC_ALL=C grep -qvE $'^(\\[WindowProperties\\]|Height=(300|320)|Width=(500|520)|Top=(40|70)|Left=(60|90))\r$' "$settings" &&
                fail "round $round: a torn file: $got"
            [ "$(wc -l <"$settings")" -eq 5 ] && [ "$(tail -c1 "$settings" | od -An -c | tr -d ' ')" = '\n' ] ||
                fail "round $round: a torn file: $got"
            echo "round $round: one close was refused while the other stored"
            wine taskkill /F /IM Tarnwell.exe >/dev/null 2>&1 || true
            for pid in "$first_pid" "$second_pid"; do wait_exit "$pid" || true; done
        fi
    done
    ;;
placement-table)
    frame_tool=$4
    failed=0
    # A row that fails is reported and the rest still run, so that one run shows the whole table.
    check() { "$@" || { echo "FAIL: $name: $message" >&2; failed=1; }; }
    while read -r name height width top left _ windows <&3; do
        case $name in '' | '#'*) continue ;; esac
        settings_text "$height" "$width" "$top" "$left" >"$settings"
        cp "$settings" "$work/read"
        start_program "$app" Tarnwell.exe
        if ! shown=$(wine "$frame_tool" "$caption" </dev/null | tr -d '\r'); then
            if kill -0 "$program_pid" 2>/dev/null; then
                state="still runs"
            else
                status=0
                wait "$program_pid" || status=$?
                state="ended with status $status"
            fi
            fail "$name: the window did not appear; the program $state"
        fi
        read -r frame_left frame_top client_width client_height <<<"$shown"
        close_and_wait
        printf '%-20s read %s %s %s %s, window %s %s %s %s, stored %s\n' "$name" \
            "$height" "$width" "$top" "$left" "$client_height" "$client_width" "$frame_top" "$frame_left" \
            "$(tr -d '\r' <"$settings" | tr '\n' ' ')"
        message="client area ${client_width}x${client_height}, stored ${width}x${height}"
        check [ "$client_width $client_height" = "$width $height" ]
        settings_text "$client_height" "$client_width" "$frame_top" "$frame_left" >"$work/where"
        message="the close did not store where the window is"
        check cmp -s "$settings" "$work/where"
        if [ "$windows" = kept ]; then
            message="the close did not store what was read"
            check cmp -s "$settings" "$work/read"
        fi
    done 3<"$source_root/tests/data/placements.txt"
    [ "$failed" = 0 ] || fail "some stored placements did not come back"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "PASS: $case"
