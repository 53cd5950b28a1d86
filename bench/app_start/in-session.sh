#!/bin/sh
# Runs the start-up benchmark in a private D-Bus session with an unlocked keyring and temporary XDG folders,
# under Xvfb (offscreen when Xvfb is missing). Usage: in-session.sh PROGRAM [arguments]
set -u
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run" "$work/data" "$work/config" "$work/cache"
chmod 700 "$work/run"
exec env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u DISPLAY VESK_BENCH_SESSION=1 \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    dbus-run-session -- sh -c '
        printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        if command -v Xvfb >/dev/null; then
            display=:$((700 + $$ % 200))
            Xvfb $display -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb=$!
            sleep 1
            DISPLAY=$display "$@"
            status=$?
            kill $xvfb
            exit $status
        fi
        QT_QPA_PLATFORM=offscreen exec "$@"' sh "$@"
