#!/usr/bin/env bash
# Runs one command on a private Xvfb screen with openbox as window manager, then tears both down.
# Each waits for the state the tests need, however long a busy machine takes to get there.
set -u
workdir=$(mktemp -d)
trap 'kill $wm $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$workdir"' EXIT
wm=

# Polls a condition every 50 ms for up to a minute.
wait_until() {
    for _ in $(seq 1200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$workdir/display" 2>/dev/null &
xvfb=$!
xvfb_ready() { [ -s "$workdir/display" ] || ! kill -0 "$xvfb" 2>/dev/null; }
wait_until xvfb_ready && [ -s "$workdir/display" ] ||
    { echo "run-x11: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$workdir/display")"
export QT_QPA_PLATFORM=xcb
if [ "${PHONEMEDIA_NO_WM:-0}" != 1 ]; then
    # openbox claims the screen before it has loaded its theme and manages windows; it runs the
    # startup command once it does.
    openbox --sm-disable --startup "touch '$workdir/wm-ready'" >/dev/null 2>&1 &
    wm=$!
    wm_ready() { [ -e "$workdir/wm-ready" ] || ! kill -0 "$wm" 2>/dev/null; }
    wait_until wm_ready && [ -e "$workdir/wm-ready" ] ||
        { echo "run-x11: openbox did not start managing windows" >&2; exit 1; }
fi
"$@"
