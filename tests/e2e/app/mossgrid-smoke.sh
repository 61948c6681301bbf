#!/usr/bin/env bash
# Starts the real mossgrid executable against the fixture service and checks, each with a
# deadline: its window titled "MossGrid" appears at 1280x820, the home page loads, a second
# start hands over to the running instance, a start with an inquiry link (what xdg-open runs)
# opens the inquiry in the running instance, and a termination request ends it cleanly with
# its window size saved. Runs inside scripts/with-test-environment.sh.
#   mossgrid-smoke.sh MOSSGRID_EXECUTABLE FIXTURE_SERVER_EXECUTABLE [FIXTURES_FOLDER...]
# MOSSGRID_SMOKE_SERVICE_HOST names the executable's service host when it is not the test
# build's (a release build run against fixtures served under its host's name).
set -euo pipefail
app="$1"
server="$2"
fixtures=("${@:3}")
host="${MOSSGRID_SMOKE_SERVICE_HOST:-mossgrid.test}"
work="$(mktemp -d /tmp/mossgrid-smoke.XXXXXX)"
server_pid=""
app_pid=""
cleanup() {
    for pid in $app_pid $server_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "smoke test failed: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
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

export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"

# The log exists before the first look at it, whenever the server gets to run.
: >"$work/server.log"
"$server" "${fixtures[@]}" >>"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 grep -q '^ready' "$work/server.log" || fail "the fixture service did not start"

MOSSGRID_REPORT_FIRST_LOAD=1 "$app" >"$work/app.log" 2>&1 &
app_pid=$!

main_window() { xwininfo -root -tree 2>/dev/null | grep '"MossGrid"'; }
wait_for 60 main_window >/dev/null || fail "no window titled MossGrid appeared"
wait_for 60 grep -q 'first load finished' "$work/app.log" || fail "the home page did not finish loading"
grep -qF "served 200 GET $host/ " "$work/server.log" || fail "the fixture service did not serve the home page"
wait_for 10 bash -c "xwininfo -root -tree | grep '\"MossGrid\"' | grep -q ' 1280x820+'" ||
    fail "the main window is not 1280x820: $(main_window)"

# A second start hands over to the running instance and ends; there is still one main window.
timeout 30 "$app" >"$work/second.log" 2>&1 || fail "the second start did not hand over"
[[ $(main_window | wc -l) -eq 1 ]] || fail "a second main window appeared"

# An inquiry link given to a second start opens in the first instance, in its own window.
token=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
timeout 30 "$app" "mossgrid://demande/$token" >"$work/link.log" 2>&1 || fail "the start with a link did not hand over"
inquiry_window() { xwininfo -root -tree 2>/dev/null | grep -q '"Demande Pivotmart"'; }
wait_for 60 inquiry_window || fail "no window titled Demande Pivotmart appeared"
wait_for 60 grep -qF "served 200 GET $host/extensions/reprendre-pivotmart.html " "$work/server.log" ||
    fail "the inquiry window did not load the resume page"
[[ $(main_window | wc -l) -eq 1 ]] || fail "the link opened another main window"

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[[ $status -eq 0 ]] || fail "mossgrid ended with status $status"
grep -q '^width=1280$' "$XDG_STATE_HOME/mossgrid/windows.ini" || fail "the window size was not saved"
echo "smoke test passed: window MossGrid 1280x820, home page loaded, inquiry link handed over, clean quit"
