#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has its own GNOME Keyring, whose default
# collection ("login") exists and is unlocked:
#
#   bash scripts/with-keyring.sh COMMAND [ARGUMENT...]
#
# The keyring lives in a temporary home (HOME and the XDG folders point there for the whole
# session), so the user's own keyring and session bus are never touched. The command also sees
# MOSSGRID_TEST_KEYRING_PASSWORD, the password of that throw-away collection, so that tests which
# lock it can unlock it again. Needs no display, and works inside other wrappers (namespaces,
# Xvfb, or even itself). Exits with the command's status; the daemon it started is stopped by its
# process id and the temporary home removed.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: bash scripts/with-keyring.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi
self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"

# The session bus can start every service the machine offers except the desktop portals. A portal
# started by whichever program asks first would change how file choosers behave from one run to
# the next, and its document store mounts itself in the runtime folder, where it outlives the bus
# for a moment and can keep the folder from being removed.
write_bus_configuration() {
    local file
    for file in /usr/share/dbus-1/services/*.service; do
        [[ -e "$file" ]] || continue
        case "$(basename "$file")" in
        org.freedesktop.portal.* | org.freedesktop.impl.portal.*) ;;
        *) ln -s "$file" "$scratch/services/" ;;
        esac
    done
    cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
</busconfig>
CONF
}

# A mount left in the runtime folder (a file system a service put there) would make the removal
# fail: it is detached first. A folder that still cannot be removed is reported, and does not
# change the command's status.
remove_scratch() {
    local mounted
    while read -r mounted; do
        umount -l "$mounted" 2>/dev/null || fusermount -u -z "$mounted" 2>/dev/null || true
    done < <(awk -v prefix="$scratch/" 'index($2, prefix) == 1 { print $2 }' /proc/self/mounts)
    rm -rf "$scratch" 2>/dev/null || echo "with-keyring.sh: could not remove $scratch entirely" >&2
}

if [[ "$1" != "--inside-private-session" ]]; then
    for tool in dbus-run-session dbus-daemon gnome-keyring-daemon gdbus; do
        if ! command -v "$tool" >/dev/null; then
            echo "with-keyring.sh: $tool is missing (install the test environment's packages: bash scripts/install-deps.sh test-env)" >&2
            exit 1
        fi
    done
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/mossgrid-keyring.XXXXXX")"
    trap 'remove_scratch' EXIT
    mkdir -p "$scratch/home/.local/share" "$scratch/home/.config" "$scratch/home/.cache" \
        "$scratch/home/.local/state" "$scratch/runtime" "$scratch/services"
    chmod 700 "$scratch/runtime"
    write_bus_configuration
    status=0
    # The bus and everything it starts (the keyring, prompts) see only the temporary home. The
    # runtime folder matters most: a keyring finding another one's control socket there would
    # join it instead of starting.
    env HOME="$scratch/home" \
        XDG_DATA_HOME="$scratch/home/.local/share" \
        XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_CACHE_HOME="$scratch/home/.cache" \
        XDG_STATE_HOME="$scratch/home/.local/state" \
        XDG_RUNTIME_DIR="$scratch/runtime" \
        MOSSGRID_KEYRING_SCRATCH="$scratch" \
        MOSSGRID_KEYRING_DISPLAY="${DISPLAY:-}" \
        MOSSGRID_KEYRING_WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
        env -u DISPLAY -u WAYLAND_DISPLAY \
        dbus-run-session --config-file="$scratch/session.conf" -- bash "$self" --inside-private-session "$@" ||
        status=$?
    exit "$status"
fi
shift

# Inside the private session bus.
scratch="$MOSSGRID_KEYRING_SCRATCH"
unset MOSSGRID_KEYRING_SCRATCH
# The bus and the keyring start without a display: an unlock prompt then fails at once rather
# than waiting on a screen nobody watches (gnome-keyring 42 aborts when such a prompt is
# abandoned and another unlock follows). The command gets the display back below.
kept_display="${MOSSGRID_KEYRING_DISPLAY:-}"
kept_wayland_display="${MOSSGRID_KEYRING_WAYLAND_DISPLAY:-}"
unset MOSSGRID_KEYRING_DISPLAY MOSSGRID_KEYRING_WAYLAND_DISPLAY
password="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
(umask 077 && printf '%s' "$password" >"$scratch/password")

# In the foreground the daemon stays our child, so it is stopped by its own process id. With
# --unlock it reads the password on standard input and creates the "login" collection with it
# when there is none, as the default collection, unlocked.
gnome-keyring-daemon --foreground --unlock --components=secrets <"$scratch/password" >"$scratch/daemon.log" 2>&1 &
daemon=$!
stop_daemon() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
}
trap stop_daemon EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "with-keyring.sh: $*" >&2
    sed 's/^/  keyring: /' "$scratch/daemon.log" >&2 || true
    exit 1
}

secrets() { gdbus call --session --timeout 5 --dest org.freedesktop.secrets "$@"; }

gdbus wait --session --timeout 10 org.freedesktop.secrets || fail "the keyring did not start within 10 s"

# The default collection must exist and be unlocked before anything runs; wait for it with a
# deadline rather than trusting the order in which the daemon registers things.
collection=""
for ((attempt = 0; attempt < 100; attempt++)); do
    alias_reply="$(secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null || true)"
    collection="$(sed -n "s|^(objectpath '\(/[^']*\)',)$|\1|p" <<<"$alias_reply")"
    if [[ -n "$collection" && "$collection" != "/" ]]; then
        locked="$(secrets --object-path "$collection" --method org.freedesktop.DBus.Properties.Get \
            org.freedesktop.Secret.Collection Locked 2>/dev/null || true)"
        [[ "$locked" == "(<false>,)" ]] && break
    fi
    collection=""
    kill -0 "$daemon" 2>/dev/null || fail "the keyring stopped"
    sleep 0.1
done
[[ -n "$collection" ]] || fail "the keyring has no unlocked default collection"

export MOSSGRID_TEST_KEYRING_PASSWORD="$password"
[[ -n "$kept_display" ]] && export DISPLAY="$kept_display"
[[ -n "$kept_wayland_display" ]] && export WAYLAND_DISPLAY="$kept_wayland_display"
status=0
"$@" || status=$?
exit "$status"
