#!/usr/bin/env bash
# Installs what is missing, builds, and starts phonemedia on the virtual phone.
# Without a display it runs on a virtual X server and saves screenshots instead.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh -DPHONEMEDIA_TESTS=OFF

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec build/phonemedia
fi

shots="$PWD/build/screenshots"
mkdir -p "$shots"
run() {
    build/phonemedia &
    app=$!
    trap 'kill $app 2>/dev/null' EXIT
    for _ in $(seq 100); do
        win=$(xdotool search --onlyvisible --class phonemedia 2>/dev/null | head -n1) && [ -n "$win" ] && break
        sleep 0.1
    done
    sleep 2 # the poll and the auto summary
    geometry=$(xdotool getwindowgeometry --shell "$win")
    eval "$geometry"
    shoot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"; }
    shoot "$shots/started.png"
    # "Read Phone" lists the phone; the poll then uncovers the list.
    xdotool mousemove $((X + 360)) $((Y + 166)) click 1
    sleep 1
    shoot "$shots/read-phone.png"
    kill $app
    echo "No display here: ran phonemedia on a virtual X server."
    echo "Screenshots: $shots/started.png and $shots/read-phone.png"
}
export -f run
export shots
tests/run-x11.sh bash -c run
