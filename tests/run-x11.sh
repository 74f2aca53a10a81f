#!/usr/bin/env bash
# Runs one command on a private Xvfb screen with openbox as window manager, then tears both down.
set -u
workdir=$(mktemp -d)
trap 'kill $wm $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$workdir"' EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$workdir/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$workdir/display" ] && break
    sleep 0.05
done
export DISPLAY=":$(cat "$workdir/display")"
export QT_QPA_PLATFORM=xcb
if [ "${PHONEMEDIA_NO_WM:-0}" != 1 ]; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
        sleep 0.05
    done
    # openbox announces itself a moment before it manages new windows.
    sleep 0.5
else
    wm=
fi
"$@"
