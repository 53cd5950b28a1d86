#!/bin/sh
# Runs the keychain test program with a temporary HOME so that no real keyring is touched: with no session
# bus at all, with a private bus that has no Secret Service, inside a private D-Bus session with an unlocked
# gnome-keyring, in another whose prompts no one answers, and in one whose keyring was never set up.
# Usage: run-in-keyring.sh TEST-PROGRAM [gtest arguments]
set -u
program=$1
shift
. "$(dirname "$0")/../../support/process-group.sh"
work=$(mktemp -d) || exit 1
# However it ends (also on INT or TERM), the session that runs is stopped, its keyring daemon included,
# before the folder is removed.
trap 'stop_group; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work/home" "$work/run" "$work/data" "$work/config"
chmod 700 "$work/run"

# Sets $status to the command's.
isolated() {
    in_group env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
        HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
        XDG_CONFIG_HOME="$work/config" "$@"
}

failed=0
isolated VESK_KEYCHAIN_SESSION=none "$program" --gtest_filter='KeychainWithoutService.*' "$@"
[ $status -eq 0 ] || failed=1

command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
    echo "run-in-keyring: dbus-run-session and gnome-keyring-daemon are needed (scripts/install-deps)" >&2
    exit 1
}
# A bus that activates nothing: the keyring is not started on demand.
cat >"$work/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
EOF
isolated VESK_KEYCHAIN_SESSION=bus dbus-run-session --config-file="$work/bus.conf" -- \
    "$program" --gtest_filter='KeychainWithoutService.*' "$@"
[ $status -eq 0 ] || failed=1

for session in private:Keychain prompts:KeychainPrompts; do
    isolated VESK_KEYCHAIN_SESSION=${session%%:*} dbus-run-session -- sh -c '
        printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        exec "$@"' sh "$program" --gtest_filter="${session#*:}.*" "$@"
    [ $status -eq 0 ] || failed=1
done

# A keyring that was never set up: the daemon starts without a login keyring, so there is no default
# collection.
rm -rf "$work/home" "$work/run" "$work/data"
mkdir -p "$work/home" "$work/run" "$work/data"
chmod 700 "$work/run"
isolated VESK_KEYCHAIN_SESSION=fresh dbus-run-session -- sh -c '
    gnome-keyring-daemon --start --components=secrets >/dev/null || exit 1
    exec "$@"' sh "$program" --gtest_filter='KeychainFresh.*' "$@"
[ $status -eq 0 ] || failed=1
exit $failed
