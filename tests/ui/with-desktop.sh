#!/bin/bash
# with-desktop.sh [--wm] [--tray] [--notify] [--keyring] -- COMMAND [ARGS...]
#
# Runs one command on a throw-away desktop of its own:
#   - fresh HOME, XDG folders and a 0700 XDG_RUNTIME_DIR, nothing of the
#     caller's desktop (display, bus, keyring) leaking in;
#   - an Xvfb server that picks its own free display (-displayfd), so any
#     number of these run side by side;
#   - a private session bus that starts no services by itself;
#   - with --wm, openbox as the window manager (it maps and iconifies);
#   - with --tray, trayer as the system tray host (XEmbed);
#   - with --notify, dunst as the notification server; every notification it
#     shows is written to $QUOR_DESKTOP_NOTIFICATIONS (summary= and body=
#     lines) by a rule script, while it is still on screen;
#   - with --keyring, gnome-keyring as the Secret Service, unlocked, with a
#     fresh login keyring.
# QUOR_DESKTOP_TRAY, _WM, _NOTIFY and _KEYRING (1|0) tell the command what
# runs; QUOR_DESKTOP_LOGS names the folder with every part's log. The exit
# status is the command's; every process started here is stopped here.
set -u
here=$(cd "$(dirname "$0")" && pwd)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

if [ -z "${QUOR_DESKTOP_INNER:-}" ]; then
    export QUOR_DESKTOP_TRAY=0 QUOR_DESKTOP_WM=0 QUOR_DESKTOP_NOTIFY=0 QUOR_DESKTOP_KEYRING=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --wm) QUOR_DESKTOP_WM=1 ;;
            --tray) QUOR_DESKTOP_TRAY=1 ;;
            --notify) QUOR_DESKTOP_NOTIFY=1 ;;
            --keyring) QUOR_DESKTOP_KEYRING=1 ;;
            --) shift; break ;;
            *) echo "with-desktop: unknown option $1" >&2; exit 2 ;;
        esac
        shift
    done
    [ $# -gt 0 ] || { echo "with-desktop: no command given" >&2; exit 2; }

    root=$(mktemp -d /tmp/quor-desktop.XXXXXX) || exit 1
    export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share \
           XDG_CACHE_HOME=$root/home/.cache XDG_RUNTIME_DIR=$root/runtime QUOR_DESKTOP_LOGS=$root/logs \
           TMPDIR=$root/tmp QUOR_DESKTOP_NOTIFICATIONS=$root/logs/notifications.txt
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$QUOR_DESKTOP_LOGS" "$TMPDIR"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
          DESKTOP_SESSION SESSION_MANAGER GNOME_KEYRING_CONTROL SSH_AUTH_SOCK QT_QPA_PLATFORMTHEME
    # GTK parts (trayer) would otherwise try to reach an accessibility bus.
    export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none

    # Xvfb writes the display number it chose to fd 3 once it accepts
    # clients. -noreset keeps the server from resetting whenever its last
    # client leaves, which made a client connecting at that moment fail.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
        3>"$root/display" 2>"$QUOR_DESKTOP_LOGS/xvfb.log" &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; [ -n "${QUOR_DESKTOP_KEEP:-}" ] || rm -rf "$root"' EXIT
    for _ in $(seq 1500); do
        [ -s "$root/display" ] && break
        kill -0 $xvfb 2>/dev/null || break
        sleep 0.01
    done
    [ -s "$root/display" ] || { echo "with-desktop: Xvfb did not start" >&2; cat "$QUOR_DESKTOP_LOGS/xvfb.log" >&2; exit 1; }
    export DISPLAY=:$(head -n 1 "$root/display")
    # An unprivileged bus cannot raise its descriptor limit and says so on
    # every start; that line is noise.
    QUOR_DESKTOP_INNER=1 dbus-run-session --config-file="$here/private-bus.conf" -- "$0" "$@" \
        2> >(grep --line-buffered -v 'Failed to set fd limit' >&2)
    exit $?
fi

# Inside the private bus.
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done' EXIT
logs=$QUOR_DESKTOP_LOGS
give_up() { echo "with-desktop: $*" >&2; tail -n 20 "$logs"/*.log >&2; exit 1; }
wait_for() {
    local what=$1 t0
    shift
    t0=$(now_ms)
    for _ in $(seq 1500); do
        if "$@"; then
            echo "with-desktop: $what ready after $(( $(now_ms) - t0 )) ms" >&2
            return 0
        fi
        sleep 0.01
    done
    give_up "$what not ready after 15 s"
}

if [ "$QUOR_DESKTOP_WM" = 1 ]; then
    openbox --sm-disable --config-file "$here/openbox-rc.xml" >"$logs/openbox.log" 2>&1 &
    pids+=($!)
    wait_for openbox sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
fi
if [ "$QUOR_DESKTOP_TRAY" = 1 ]; then
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
        >"$logs/trayer.log" 2>&1 &
    pids+=($!)
    # trayer maps its window called "panel" once it owns the tray selection.
    wait_for trayer sh -c 'xdotool search --name "^panel$" >/dev/null 2>&1'
fi
owns_name() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
if [ "$QUOR_DESKTOP_NOTIFY" = 1 ]; then
    # Notifications stay until they are closed, and each one shown is
    # recorded at once: the history lists a notification only once it closed.
    cat >"$logs/dunstrc" <<DUNSTRC
[global]
    font = DejaVu Sans 10
    markup = full
    origin = top-right
    offset = 10x40
    width = 420
    show_indicators = no
    history_length = 50
    sticky_history = yes
    mouse_left_click = do_action, close_current
    dmenu = /bin/false
    browser = /bin/false
[record]
    summary = "*"
    script = $here/dunst-record.sh
DUNSTRC
    : >"$QUOR_DESKTOP_NOTIFICATIONS"
    dunst -config "$logs/dunstrc" >"$logs/dunst.log" 2>&1 &
    pids+=($!)
    wait_for dunst owns_name org.freedesktop.Notifications
fi
if [ "$QUOR_DESKTOP_KEYRING" = 1 ]; then
    # A fresh HOME, so the login keyring is made now with this password and
    # never needs a prompt.
    gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf %s quor-desktop) \
        >"$logs/keyring.log" 2>&1 &
    pids+=($!)
    wait_for gnome-keyring owns_name org.freedesktop.secrets
fi
"$@"
