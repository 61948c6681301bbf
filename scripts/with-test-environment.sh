#!/usr/bin/env bash
# Runs a command inside the end-to-end test environment and stops everything it started:
#   - a private network and mount namespace (as root): loopback up with 127.0.0.1 and
#     127.0.0.2 (GLib's resolver ignores /etc/hosts while only one loopback address exists),
#     a private /etc/hosts where mossgrid.test, app.mossgrid.test and other.test are 127.0.0.1,
#     the system CA bundle plus a test CA bind-mounted over /etc/ssl/certs/ca-certificates.crt,
#     so the unmodified engine trusts the fixture service like a real site, and a private
#     /tmp/.X11-unix for the display's socket;
#   - a server certificate for those hosts, made now and signed by the test CA
#     ($MOSSGRID_TEST_CERTIFICATE, $MOSSGRID_TEST_KEY, $MOSSGRID_TEST_CA);
#   - private XDG folders, Xvfb on a free display, and a private D-Bus session
#     (scripts/with-keyring.sh when present, which adds an unlocked keyring).
# Where unshare is refused, the host names go into a marked block of the real /etc/hosts,
# removed afterwards, and the tests trust the certificate per host instead.
# MOSSGRID_TEST_EXTRA_HOSTS (space-separated) adds host names to the private /etc/hosts and the
# server certificate, e.g. the service host of a release build; inside the namespace only, so a
# real host name is never redirected on the machine itself.
#
#   bash scripts/with-test-environment.sh COMMAND [ARGUMENT...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
test_hosts="mossgrid.test app.mossgrid.test other.test"
hosts_marker="# mossgrid test hosts"

if [[ $# -eq 0 ]]; then
    echo "usage: bash scripts/with-test-environment.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi

if [[ -z "${MOSSGRID_TEST_ENVIRONMENT:-}" ]]; then
    if [[ $(id -u) -eq 0 ]] && unshare --net --mount true 2>/dev/null; then
        export MOSSGRID_TEST_ENVIRONMENT=namespace
        exec unshare --net --mount --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
    fi
    export MOSSGRID_TEST_ENVIRONMENT=hosts-file
fi
extra_hosts="${MOSSGRID_TEST_EXTRA_HOSTS:-}"
if [[ -n "$extra_hosts" && "$MOSSGRID_TEST_ENVIRONMENT" != namespace ]]; then
    echo "with-test-environment: MOSSGRID_TEST_EXTRA_HOSTS needs the private namespace (root and unshare)" >&2
    exit 1
fi
for host in $extra_hosts; do
    [[ "$host" =~ ^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$ ]] || { echo "with-test-environment: bad host name: $host" >&2; exit 2; }
    test_hosts+=" $host"
done

work="$(mktemp -d /tmp/mossgrid-test-environment.XXXXXX)"
xvfb_pid=""
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if [[ "$MOSSGRID_TEST_ENVIRONMENT" == hosts-file ]] && grep -qF "$hosts_marker" /etc/hosts 2>/dev/null; then
        sed -i "/^$hosts_marker begin\$/,/^$hosts_marker end\$/d" /etc/hosts
    fi
    # Reported, but the command's own status stands.
    rm -rf "$work" 2>/dev/null || echo "with-test-environment: could not remove $work entirely" >&2
}
trap cleanup EXIT

# Certificates: a test CA and a server certificate for every fixture host.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=MossGrid Test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=mossgrid.test" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
san="$(printf 'DNS:%s,' $test_hosts)IP:127.0.0.1"
printf '%s\n' "subjectAltName=$san" \
    "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
export MOSSGRID_TEST_CERTIFICATE="$work/server.pem" MOSSGRID_TEST_KEY="$work/server.key" MOSSGRID_TEST_CA="$work/ca.pem"

if [[ "$MOSSGRID_TEST_ENVIRONMENT" == namespace ]]; then
    ip link set lo up
    ip addr add 127.0.0.2/8 dev lo
    printf '127.0.0.1 localhost %s\n::1 localhost\n' "$test_hosts" > "$work/hosts"
    mount --bind "$work/hosts" /etc/hosts
    cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" > "$work/ca-certificates.crt"
    mount --bind "$work/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
    # Test environments running at the same time share /tmp. The engine's sandboxed web
    # processes reach the display through the socket file in /tmp/.X11-unix, so another
    # environment's X server taking the same display number would take the display away from
    # ours; a private socket folder keeps each environment on its own server.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
else
    echo "with-test-environment: unshare is refused here; using a marked block in /etc/hosts" >&2
    printf '%s begin\n127.0.0.1 %s\n%s end\n' "$hosts_marker" "$test_hosts" "$hosts_marker" >> /etc/hosts
    export MOSSGRID_TEST_TRUST_CERTIFICATE_PER_HOST=1
fi

# Private folders, so that nothing of the user's is read or changed.
for folder in home data cache state config runtime; do mkdir -p "$work/$folder"; done
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"

# A virtual display on a free number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[[ -s "$work/display" ]] || { echo "with-test-environment: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# No accessibility bus: nothing in the tests needs it and starting it is slow.
export GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE=1 GTK_A11Y=none NO_AT_BRIDGE=1

status=0
if [[ -f "$here/with-keyring.sh" ]]; then
    bash "$here/with-keyring.sh" "$@" || status=$?
else
    dbus-run-session -- "$@" || status=$?
fi
exit "$status"
