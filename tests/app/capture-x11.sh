#!/bin/sh
# Runs PROGRAM on an X11 session of its own: Xvfb, the openbox window manager and the AT-SPI bus, inside the
# private D-Bus session of run-in-session.sh. Usage: capture-x11.sh PROGRAM [arguments]
set -u
for tool in Xvfb openbox xdotool /usr/libexec/at-spi-bus-launcher python3; do
    command -v "$tool" >/dev/null || { echo "capture-x11: $tool is needed (scripts/install-deps)" >&2; exit 1; }
done
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# As the application does: GLib's default main context is left to the AT-SPI thread.
export QT_NO_GLIB=1
fd=$(mktemp) || exit 1
Xvfb -displayfd 5 -screen 0 1400x900x24 -nolisten tcp 5>"$fd" >/dev/null 2>&1 &
xvfb=$!
tries=0
while [ ! -s "$fd" ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
DISPLAY=:$(cat "$fd")
rm -f "$fd"
export DISPLAY
openbox >/dev/null 2>&1 &
wm=$!
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
sleep 0.5
"$@"
status=$?
kill $bus $wm $xvfb 2>/dev/null
wait 2>/dev/null
exit $status
