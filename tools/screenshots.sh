#!/usr/bin/env bash
# Takes the README's pictures of the window in each language it has a catalog for: on a virtual
# X server, on a fresh sample phone, after Read Phone with the pointer left on it.
#   tools/screenshots.sh [build folder]   (writes docs/screenshot-<language>.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
[ -x "$build/phonemedia" ] && [ -x "$build/phonectl" ] ||
    { echo "screenshots: build phonemedia and phonectl first" >&2; exit 1; }

shoot_all() {
    set -euo pipefail
    for lang in en_US ru_RU; do
        # A sample phone of its own, so the pictures never show a person's phone image.
        scratch=$(mktemp -d)
        P2K_PHONE_DIR="$scratch/phone" "$build/phonectl" reset >/dev/null
        env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$lang.UTF-8" P2K_PHONE_DIR="$scratch/phone" \
            XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch" "$build/phonemedia" &
        app=$!
        win=
        for _ in $(seq 200); do
            win=$(xdotool search --onlyvisible --class phonemedia 2>/dev/null | head -n1) || true
            [ -n "$win" ] && break
            sleep 0.1
        done
        [ -n "$win" ] || { echo "screenshots: no window for $lang" >&2; exit 1; }
        sleep 2 # the poll and the auto summary
        eval "$(xdotool getwindowgeometry --shell "$win")"
        # Read Phone lists the phone; the poll then uncovers the list, and the hint stays.
        xdotool mousemove $((X + 360)) $((Y + 166)) click 1
        sleep 1.5
        import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
            "docs/screenshot-${lang%%_*}.png"
        kill "$app"
        wait "$app" 2>/dev/null || true
        rm -rf "$scratch"
    done
}
export -f shoot_all
export build
tests/run-x11.sh bash -c shoot_all
echo "Wrote docs/screenshot-en.png and docs/screenshot-ru.png"
