#!/bin/sh
# Runs PROGRAM on an X11 session of its own: Xvfb, the openbox window manager and the AT-SPI bus, inside the
# private D-Bus session of run-in-session.sh. However it ends (also on INT or TERM), the program and the
# session's servers are stopped; the program's exit status is kept. Usage: capture-x11.sh PROGRAM [arguments]
set -u
for tool in Xvfb openbox xdotool /usr/libexec/at-spi-bus-launcher python3; do
    command -v "$tool" >/dev/null || { echo "capture-x11: $tool is needed (scripts/install-deps)" >&2; exit 1; }
done
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# As the application does: GLib's default main context is left to the AT-SPI thread.
export QT_NO_GLIB=1
fd='' xvfb='' wm='' bus='' program=''
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null
    # The launcher leaves its bus daemon running when it is stopped alone.
    [ -n "$bus" ] && pkill -TERM -P "$bus" 2>/dev/null
    for pid in $program $bus $wm $xvfb; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [ -n "$fd" ] && rm -f "$fd"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fd=$(mktemp) || exit 1
Xvfb -displayfd 5 -screen 0 1400x900x24 -nolisten tcp 5>"$fd" >/dev/null 2>&1 &
xvfb=$!
tries=0
while [ ! -s "$fd" ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
[ -s "$fd" ] || { echo "capture-x11: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(cat "$fd")
export DISPLAY
openbox >/dev/null 2>&1 &
wm=$!
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
sleep 0.5
# In the background so that a signal reaches the trap at once; standard input stays the program's.
exec 3<&0
"$@" <&3 3<&- &
program=$!
exec 3<&-
wait "$program"
status=$?
program=''
exit $status
