#!/bin/bash
# Screenshots of the running program for review, into docs/screenshots/: the home screen, the language sheet, quick
# send and the message for a join link that leads nowhere, and (scripts/screenshots_session.py) the home screen with
# two nearby devices and the session screen, in English and Arabic, light and dark, in a 1100x760 window.
#
#   scripts/screenshots.sh [BUILD_DIR]      (default: $VELACAST_BUILD_DIR or build/; needs root)
#
# The program runs inside a host of a private test LAN (tools/testlan), so that its hub and its DNS-SD announcement
# stay off the machine's own interfaces, on an X server of its own (Xvfb) with a screen the size of the window.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WIDTH=1100
HEIGHT=760

shoot_inside() {
    local program=$1 out=$2 work=$3 display lang theme shot pid
    for display in $(seq 150 400); do
        [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ] || break
    done
    Xvfb :$display -screen 0 ${WIDTH}x${HEIGHT}x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
    printf 'an image\n' > "$work/Holiday photo.jpg"

    for lang in en ar; do
        for theme in light dark; do
            for shot in home language quicksend joinlink; do
                local home=$work/$lang-$theme-$shot
                mkdir -p "$home/run" && chmod 700 "$home/run"
                local files=()
                [ $shot = quicksend ] && files=("$work/Holiday photo.jpg")
                # A join link that leads to no session (an address outside the local network): the home screen says so.
                [ $shot = joinlink ] && files=("velacast://join?sessionId=1&code=482-QWE&host=203.0.113.9&port=49494")
                : > "$home/log"
                env -i PATH="$PATH" DISPLAY=:$display HOME="$home" XDG_RUNTIME_DIR="$home/run" \
                    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
                    DBUS_SYSTEM_BUS_ADDRESS="${DBUS_SYSTEM_BUS_ADDRESS:-}" \
                    LANG=$([ $lang = ar ] && echo ar_EG.UTF-8 || echo en_US.UTF-8) \
                    QT_QUICK_CONTROLS_MATERIAL_THEME=$([ $theme = dark ] && echo Dark || echo Light) \
                    "$program" "${files[@]}" > "$home/log" 2>&1 &
                pid=$!
                # The standby session's room code is on the home screen once the hub serves it.
                for _ in $(seq 100); do grep -q 'Standby session' "$home/log" && break; sleep 0.1; done
                sleep 1
                if [ $shot = language ]; then
                    # The language button sits at the end of the title bar: right in English, left in Arabic.
                    local x=$((WIDTH - 40))
                    [ $lang = ar ] && x=40
                    DISPLAY=:$display xdotool mousemove $x 44 click 1
                    sleep 1
                fi
                import -display :$display -window root "$out/$shot-$lang-$theme.png"
                kill -TERM $pid
                wait $pid || true
            done
        done
    done
}

if [ "${1:-}" = --inside ]; then
    shoot_inside "$2" "$3" "$4"
    exit 0
fi

BUILD=${1:-${VELACAST_BUILD_DIR:-$ROOT/build}}
PROGRAM=$BUILD/bin/velacast
[ -x "$PROGRAM" ] || { echo "no program at $PROGRAM: build first" >&2; exit 1; }
OUT=$ROOT/docs/screenshots
mkdir -p "$OUT"
WORK=$(mktemp -d)
chmod 755 "$WORK"
export TESTLAN=shots$$
cleanup() {
    "$ROOT/tools/testlan/testlan.sh" down >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
"$ROOT/tools/testlan/testlan.sh" up 1 $$ >/dev/null
"$ROOT/tools/testlan/testlan.sh" exec 1 "$0" --inside "$PROGRAM" "$OUT" "$WORK"

# The home screen with two nearby devices and the session screen: three instances in a LAN of their own.
/usr/bin/python3 "$ROOT/scripts/screenshots_session.py" "$PROGRAM" "$OUT"

# Screen sharing: two instances in a session of their own (the screen-share UI test, which keeps its shots): B's
# full-screen WebRTC viewer showing A's screen, A's screen share settings sheet, and A's QR invitation (whose code
# the test decodes to the session's join link).
VELACAST_SCREENSHOT_DIR=$OUT /usr/bin/python3 "$ROOT/tests/ui/tst_screenshare.py" "$PROGRAM" >/dev/null

# Sending and receiving: the batch offer sheet, the transfers sheet while a folder arrives and once it arrived, and
# the sender's side, in English and Arabic (two instances in a LAN of their own).
/usr/bin/python3 "$ROOT/scripts/screenshots_transfers.py" "$PROGRAM" "$OUT"
ls -1 "$OUT"
