# Sourced, not run: the X server of their own that scripts and tests start.
#
# start_xvfb starts Xvfb (one 1280x1024 screen, 24 bits) on a free display, waits
# until it accepts clients, exports DISPLAY for it and leaves its process id in
# XVFB_PID. It returns 1 when the server did not start within ten seconds. The
# caller stops the server: kill "$XVFB_PID".
#
# wait_window waits up to ten seconds for the one visible window whose title is
# exactly $1 and prints its id; it returns 1 when there is none, or more than one.

start_xvfb() {
    _xvfb_display=$(mktemp) || return 1
    # The server picks a free display and writes its number to fd 5 once it is ready.
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        5>"$_xvfb_display" 2>/dev/null &
    XVFB_PID=$!
    _xvfb_tries=0
    until [ "$(wc -l <"$_xvfb_display")" -ge 1 ]; do
        _xvfb_tries=$((_xvfb_tries + 1))
        if [ "$_xvfb_tries" -gt 200 ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
            rm -f "$_xvfb_display"
            return 1
        fi
        sleep 0.05
    done
    DISPLAY=:$(head -n1 "$_xvfb_display")
    export DISPLAY
    rm -f "$_xvfb_display"
}

wait_window() {
    for _ in $(seq 200); do
        ids=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)
        if [ -n "$ids" ] && [ "$(echo "$ids" | wc -l)" -eq 1 ]; then
            echo "$ids"
            return 0
        fi
        sleep 0.05
    done
    return 1
}
