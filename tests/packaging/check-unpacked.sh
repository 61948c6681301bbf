#!/usr/bin/env bash
# Unpacks a package the way a user would install it and drives the desktop through it, inside
# scripts/with-test-environment.sh:
#   deb       dpkg -x into a temporary root; XDG_DATA_DIRS starts with its usr/share and
#             update-desktop-database indexes it, as the system's triggers do on a real install.
#   portable  the tarball into a temporary folder whose path has a space, registered by its
#             install-desktop-entry.sh for a temporary HOME.
# Then: the desktop's default handler of "mossgrid:" links is the package's entry; the smoke
# test passes against the unpacked executable (which finds its web-process extension beside
# itself); `gio open mossgrid://demande/<token>` starts that executable through the desktop
# entry, whose web processes load that extension, and opens the inquiry window; a second
# `gio open` reaches the running instance. The portable folder is unregistered at the end.
#   check-unpacked.sh deb|portable PACKAGE FIXTURE_SERVER SERVICE_HOST
set -euo pipefail
kind="$1"
package="$(realpath "$2")"
server="$3"
host="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
id=fr.mossgrid.MossGrid
scheme=x-scheme-handler/mossgrid

[[ "${MOSSGRID_TEST_ENVIRONMENT:-}" == namespace && -n "${DISPLAY:-}" ]] ||
    { echo "check-unpacked.sh runs inside scripts/with-test-environment.sh (as root, with unshare)" >&2; exit 1; }

work="$(mktemp -d /tmp/mossgrid-check-unpacked.XXXXXX)"
server_pid=""
app=""
# Ids of the processes running the unpacked executable (started by gio, not by this shell).
running_app() {
    local pid
    [[ -n "$app" ]] || return 0
    for pid in /proc/[0-9]*; do
        [[ "$(readlink "$pid/exe" 2>/dev/null)" == "$(realpath "$app")" ]] && echo "${pid#/proc/}"
    done
    return 0
}
no_app_left() { [[ -z "$(running_app)" ]]; }
cleanup() {
    local pid
    for pid in $(running_app) $server_pid; do
        kill "$pid" 2>/dev/null || true
    done
    [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null
    wait_for 30 no_app_left || true
    if [[ "$kind" == portable && -x "${folder:-}/install-desktop-entry.sh" ]]; then
        "$folder/install-desktop-entry.sh" --uninstall >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "unpacked $kind check failed: $*" >&2
    for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
    exit 1
}

# wait_for SECONDS COMMAND...: runs the command until it succeeds or the deadline passes.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# The fixture pages of the test service host, served under the package's service host.
fixtures="$work/fixtures"
mkdir -p "$fixtures"
ln -s "$top/tests/e2e/fixtures/mossgrid.test" "$fixtures/$host"
ln -s "$top/tests/e2e/fixtures/any" "$fixtures/any"

unset MOSSGRID_WEB_EXTENSIONS_DIR
case "$kind" in
    deb)
        root="$work/root"
        dpkg -x "$package" "$root"
        app="$root/usr/bin/mossgrid"
        extension="$root/usr/lib/x86_64-linux-gnu/mossgrid/web-extensions/libmossgrid-webext.so"
        export XDG_DATA_DIRS="$root/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
        update-desktop-database "$root/usr/share/applications"
        # The entry runs "mossgrid" from the PATH, as it does from /usr/bin once installed.
        export PATH="$root/usr/bin:$PATH"
        desktop="$root/usr/share/applications/$id.desktop"
        ;;
    portable)
        # A space in the path, as in a user's "Mes applications", must survive the entry's Exec.
        mkdir "$work/mes applications"
        tar --zstd -xf "$package" -C "$work/mes applications"
        folder="$(echo "$work/mes applications"/mossgrid-*)"
        app="$folder/bin/mossgrid"
        extension="$folder/lib/x86_64-linux-gnu/mossgrid/web-extensions/libmossgrid-webext.so"
        export HOME="$work/home"
        mkdir -p "$HOME"
        unset XDG_DATA_HOME XDG_CONFIG_HOME
        "$folder/install-desktop-entry.sh" >"$work/register.log" || fail "install-desktop-entry.sh failed"
        desktop="$HOME/.local/share/applications/$id.desktop"
        [[ -f "$desktop" ]] || fail "install-desktop-entry.sh wrote no $desktop"
        desktop-file-validate "$desktop" || fail "the registered desktop entry does not validate"
        grep -qxF "Exec=\"$app\" %U" "$desktop" || fail "the registered entry does not run $app: $(grep ^Exec= "$desktop")"
        for icon in scalable/apps/$id.svg 48x48/apps/$id.png 128x128/apps/$id.png 256x256/apps/$id.png; do
            [[ -f "$HOME/.local/share/icons/hicolor/$icon" ]] || fail "the icon $icon was not registered"
        done
        ;;
    *) fail "unknown kind $kind" ;;
esac

handler="$(xdg-mime query default "$scheme")"
[[ "$handler" == "$id.desktop" ]] || fail "xdg-mime gives '$handler' as the handler of $scheme"
# GIO takes an entry as the default only if it can run it (Exec found on the PATH).
gio_handlers="$(LC_ALL=C gio mime "$scheme")"
grep -qx "Default application for .$scheme.: $id\.desktop" <<<"$gio_handlers" ||
    fail "GIO does not take $id.desktop for $scheme: $gio_handlers"

echo "== smoke test against $app"
MOSSGRID_SMOKE_SERVICE_HOST="$host" bash "$top/tests/e2e/app/mossgrid-smoke.sh" "$app" "$server" "$fixtures" ||
    fail "the smoke test failed against the unpacked executable"

echo "== gio open through the desktop entry"
export XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
[[ "$kind" == portable ]] || export XDG_DATA_HOME="$work/data"
: >"$work/server.log"
"$server" "$fixtures" >>"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 grep -q '^ready' "$work/server.log" || fail "the fixture service did not start"

windows() { xwininfo -root -tree 2>/dev/null | grep -F "\"$1\"" || true; }
count_windows() { windows "$1" | grep -c . || true; }
served_resume_pages() { grep -cF "served 200 GET $host/extensions/reprendre-pivotmart.html " "$work/server.log" || true; }

token=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
gio open "mossgrid://demande/$token" >"$work/app.log" 2>&1 || fail "gio open failed"
inquiry_windows_are() { [[ $(count_windows "Demande Pivotmart") -eq $1 ]]; }
resume_pages_served_are() { [[ $(served_resume_pages) -eq $1 ]]; }
wait_for 60 inquiry_windows_are 1 || fail "no inquiry window appeared"
wait_for 60 resume_pages_served_are 1 ||
    fail "the inquiry window did not load the resume page"
[[ $(count_windows MossGrid) -eq 1 ]] || fail "expected one main window: $(windows MossGrid)"
app_pid="$(running_app)"
[[ "$app_pid" =~ ^[0-9]+$ ]] || fail "expected one process of $app, found: $app_pid"
window="$(windows MossGrid | awk '{print $1}')"
wm_class="$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "\(.*\)", "\(.*\)"$/\2/p')"
[[ "$wm_class" == "$(sed -n 's/^StartupWMClass=//p' "$desktop")" ]] ||
    fail "the window's class '$wm_class' is not the desktop entry's StartupWMClass"
# The sandboxed web processes load the extension that lies beside the unpacked executable.
extension_loaded() { grep -qsF "$extension" /proc/[0-9]*/maps; }
wait_for 30 extension_loaded || fail "no web process loaded $extension"

gio open "mossgrid://demande/${token//0/f}" >"$work/second.log" 2>&1 || fail "the second gio open failed"
wait_for 60 inquiry_windows_are 2 ||
    fail "the second link did not open a second inquiry window"
wait_for 60 resume_pages_served_are 2 ||
    fail "the second inquiry window did not load the resume page"
[[ $(count_windows MossGrid) -eq 1 ]] || fail "the second link opened another main window"
# The second start handed its link over and ended; the first instance is the only one left.
only_one_instance() { [[ "$(running_app)" == "$app_pid" ]]; }
wait_for 30 only_one_instance || fail "a second instance is still running: $(running_app)"

kill -TERM "$app_pid"
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 30 ended || fail "the application did not end on request"

if [[ "$kind" == portable ]]; then
    "$folder/install-desktop-entry.sh" --uninstall >/dev/null || fail "install-desktop-entry.sh --uninstall failed"
    leftovers="$(find "$HOME/.local/share" -name "$id.*")"
    [[ -z "$leftovers" ]] || fail "--uninstall left $leftovers"
    [[ -z "$(xdg-mime query default "$scheme")" ]] || fail "--uninstall left the handler of $scheme"
fi
echo "unpacked $kind check passed: handler registered, smoke test, gio open started $app and reached it again"
