#!/bin/sh
# Runs an app test program with a temporary HOME and XDG folders, inside a private D-Bus session with an
# unlocked gnome-keyring, so that no real keyring, settings or instance socket is touched. However the
# program ends (also on INT or TERM), the session's bus and keyring are stopped before the folder is
# removed; the program's exit status is kept.
# Usage: run-in-session.sh PROGRAM [arguments]
set -u
. "$(dirname "$0")/../support/process-group.sh"
work=$(mktemp -d) || exit 1
trap 'stop_group; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work/home" "$work/run" "$work/data" "$work/config" "$work/cache"
chmod 700 "$work/run"
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
    echo "run-in-session: dbus-run-session and gnome-keyring-daemon are needed (scripts/install-deps)" >&2
    exit 1
}
in_group env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u VESK_SITE -u VESK_API_BASE \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
    dbus-run-session -- sh -c '
        printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        "$@"' sh "$@"
exit $status
