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
# bus with X11), no session bus address of its own.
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

if [ "${QUOR_PRIVATE_BUS_INNER:-}" != 1 ]; then
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
    work=$(mktemp -d /tmp/quor-bus.XXXXXX)
    bare_pid=""
    cleanup() {
        [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null || true
        rm -rf "$work"
    }
    trap cleanup EXIT INT TERM
    # The empty bus: dbus-daemon prints its address once it listens.
    dbus-daemon --config-file="$config" --nofork --print-address=3 3>"$work/bare-address" &
    bare_pid=$!
    tries=0
    while [ ! -s "$work/bare-address" ]; do
        tries=$((tries + 1))
        [ $tries -lt 500 ] || { echo "with-private-bus.sh: the empty bus did not start" >&2; exit 3; }
        sleep 0.01
    done
    QUOR_TEST_BARE_BUS=$(head -n 1 "$work/bare-address")
    export QUOR_TEST_BARE_BUS
    mkdir -p "$work/home" "$work/data" "$work/runtime"
    chmod 700 "$work/runtime"
    export QUOR_PRIVATE_BUS_INNER=1 QUOR_PRIVATE_BUS_WORK="$work"
    status=0
    dbus-run-session --config-file="$config" -- "$0" $( [ $keyring = 1 ] && echo --keyring ) -- "$@" || status=$?
    exit $status
fi

# Inside the private bus.
if [ $keyring = 1 ]; then
    (
        export HOME="$QUOR_PRIVATE_BUS_WORK/home" XDG_DATA_HOME="$QUOR_PRIVATE_BUS_WORK/data" \
            XDG_RUNTIME_DIR="$QUOR_PRIVATE_BUS_WORK/runtime"
        printf %s quor-test-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets \
            >"$QUOR_PRIVATE_BUS_WORK/keyring.log" 2>&1 &
    )
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
        tries=$((tries + 1))
        [ $tries -lt 1000 ] || { echo "with-private-bus.sh: the keyring did not start" >&2; exit 3; }
        sleep 0.01
    done
    export QUOR_TEST_KEYRING=1
fi
unset QUOR_PRIVATE_BUS_INNER
exec "$@"
