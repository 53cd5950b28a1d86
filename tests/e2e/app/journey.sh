#!/bin/sh
# The app's journey: Xvfb, a private D-Bus session with an unlocked keyring and the AT-SPI bus, vesk-server
# on port 0 with its gateway on the scripted model server, and the built vesk with accessibility on;
# journey.py (or the driver given) drives it as a learner would. The sanitizers' options pass through to the
# programs, and JOURNEY_OPTIONS to the driver. Usage: journey.sh VESK-SERVER VESK ARTEFACT-FOLDER JOURNEY-MODELS
# [DRIVER.py]
set -u
server=$1 app=$2 artefacts=$3 models=$4
here=$(cd "$(dirname "$0")" && pwd)
driver=$(realpath "${5:-$here/journey.py}")
. "$here/../../support/process-group.sh"
work=$(mktemp -d) || exit 1
# However the journey ends (also on INT or TERM), its session (bus, keyring, X server, window manager,
# AT-SPI bus, the programs) is stopped before the folder is removed.
trap 'stop_group; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work/home" "$work/run" "$work/data" "$work/config" "$work/cache" "$artefacts"
chmod 700 "$work/run"
for tool in Xvfb dbus-run-session gnome-keyring-daemon import xclip xdotool /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "journey: $tool is needed (scripts/install-deps)" >&2; exit 1; }
done
# The browser: records each page it is asked to open, for the learner to fill in.
cat >"$work/browser" <<'SH'
#!/bin/sh
printf '%s\n' "$1" >>"$JOURNEY_PAGES"
SH
chmod +x "$work/browser"

in_group env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" BROWSER="$work/browser" \
    JOURNEY_PAGES="$work/pages" JOURNEY_WORK="$work" VESK_SERVER="$server" VESK_APP="$app" \
    JOURNEY_MODELS="$models" JOURNEY_HOME="$here" JOURNEY_OPTIONS="${JOURNEY_OPTIONS:-}" \
    JOURNEY_ARTEFACTS="$artefacts" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    dbus-run-session -- sh -c '
        printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        display=:$((200 + $$ % 500))
        Xvfb $display -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        export DISPLAY=$display
        sleep 1
        command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
        /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
        /usr/bin/python3 "$0"
        status=$?
        kill $xvfb 2>/dev/null
        exit $status' "$driver"
exit $status
