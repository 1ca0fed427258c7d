#!/bin/sh
# Runs one command on a private session bus of its own.
#
#   with-private-bus.sh [--keyring] -- COMMAND...
#
# --keyring  an unlocked gnome-keyring Secret Service (a throw-away HOME, so its
#            password always matches) is on the bus before the command starts.
# Always:    a second, empty bus, whose address is in QUOR_TEST_BARE_BUS, for
#            the rows that need a bus with nothing on it.
# The caller's desktop never leaks in: no DISPLAY (D-Bus would autolaunch a
# bus with X11), no session bus address of its own. Both buses use a config
# without service folders, so nothing is D-Bus-activated behind a test's back.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
config="$here/private-session.conf"
keyring=0
while [ $# -gt 0 ]; do
    case "$1" in
    --keyring) keyring=1; shift ;;
    --) shift; break ;;
    *) echo "with-private-bus.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "with-private-bus.sh: no command" >&2; exit 2; }

unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
work=$(mktemp -d /tmp/quor-bus.XXXXXX)
pids=""
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a bus daemon; its address lands in the file once it listens. Its own
# complaints (an fd limit it may not raise) go to a log, not the test output.
start_bus() {
    dbus-daemon --config-file="$config" --nofork --print-address=3 3>"$work/$1" >/dev/null 2>>"$work/bus.log" &
    pids="$pids $!"
    tries=0
    while [ ! -s "$work/$1" ]; do
        tries=$((tries + 1))
        [ $tries -lt 1000 ] || { echo "with-private-bus.sh: the bus did not start" >&2; exit 3; }
        sleep 0.01
    done
}

start_bus main-address
start_bus bare-address
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/main-address")
QUOR_TEST_BARE_BUS=$(head -n 1 "$work/bare-address")
export DBUS_SESSION_BUS_ADDRESS QUOR_TEST_BARE_BUS

if [ $keyring = 1 ]; then
    mkdir -p "$work/home" "$work/data" "$work/runtime"
    chmod 700 "$work/runtime"
    (
        export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
        printf %s quor-test-keyring | exec gnome-keyring-daemon --foreground --unlock --components=secrets \
            >"$work/keyring.log" 2>&1
    ) &
    pids="$pids $!"
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
        tries=$((tries + 1))
        [ $tries -lt 1000 ] || { echo "with-private-bus.sh: the keyring did not start" >&2; exit 3; }
        sleep 0.01
    done
    export QUOR_TEST_KEYRING=1
fi

status=0
"$@" || status=$?
exit $status
