#!/usr/bin/env bash
# Measures, over several runs, the time from exec to the first finished load of the fixture home
# page and the summed memory (PSS) of the UI, web and network processes, for MossGrid and for
# the engine's own minimal browser on the same page, and prints both with their ratio.
#
#   bash bench/browser/bench-first-load.sh [RUNS]        (default 5; builds the test preset first)
#
# It runs itself inside scripts/with-test-environment.sh (namespace, test certificate, Xvfb).
# "Loaded" is the moment the fixture service receives the page's own after-load request, so both
# browsers are timed by the same signal.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
minibrowser=/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser

if [[ -z "${MOSSGRID_TEST_ENVIRONMENT:-}" ]]; then
    cd "$top"
    cmake --preset test >/dev/null
    cmake --build --preset test -j2 --target mossgrid mossgrid_webext mossgrid-fixture-server >/dev/null
    exec bash scripts/with-test-environment.sh bash "${BASH_SOURCE[0]}" "$runs"
fi

build="$top/build/test"
work="$(mktemp -d /tmp/mossgrid-bench.XXXXXX)"
server_pid=""
browser_pid=""
cleanup() {
    for pid in $browser_pid $server_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.01
    done
}

"$build/tests/e2e/harness/mossgrid-fixture-server" "$top/bench/browser/site" "$top/tests/e2e/fixtures" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 grep -q '^ready' "$work/server.log"

descendants() {
    local pid=$1
    echo "$pid"
    for child in $(ps -o pid= --ppid "$pid"); do descendants "$child"; done
}

# PSS in kB of the browser's UI process and its web and network processes.
summed_pss() {
    local total=0 pss comm
    for pid in $(descendants "$1"); do
        comm="$(cat "/proc/$pid/comm" 2>/dev/null || true)"
        case "$comm" in
        mossgrid | MiniBrowser | WebKitWebProces | WebKitNetworkPr) ;;
        *) continue ;;
        esac
        pss="$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)"
        total=$((total + ${pss:-0}))
    done
    echo "$total"
}

loaded_count() { grep -c 'GET mossgrid.test/__loaded' "$work/server.log" || true; }

# measure NAME COMMAND...: prints "milliseconds kilobytes" for one run.
measure() {
    local name=$1
    shift
    local home="$work/$name-home"
    rm -rf "$home"
    mkdir -p "$home"/{data,cache,state,config}
    local before
    before="$(loaded_count)"
    local start
    start="$(date +%s%6N)"
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
        "$@" >"$work/$name.log" 2>&1 &
    browser_pid=$!
    wait_for 60 bash -c "[[ \$(grep -c 'GET mossgrid.test/__loaded' '$work/server.log') -gt $before ]]" || {
        echo "$name did not load the page" >&2
        tail "$work/$name.log" >&2
        exit 1
    }
    local loaded
    loaded="$(grep 'GET mossgrid.test/__loaded' "$work/server.log" | tail -n1 | awk '{print $NF}')"
    # Memory is read once the load has settled.
    sleep 1
    local memory
    memory="$(summed_pss "$browser_pid")"
    kill "$browser_pid"
    wait "$browser_pid" 2>/dev/null || true
    browser_pid=""
    echo "$(((loaded - start) / 1000)) $memory"
    # MossGrid's own start-up marks: how long each step took since the one before (from exec).
    if [[ "$name" == mossgrid ]]; then
        awk -v start="$start" -v loaded="$loaded" '/^mossgrid: start-up / {
            step = $0; sub(/^mossgrid: start-up /, "", step); sub(/ at [0-9]+$/, "", step)
            at = $NF; printf "%s\t%.1f\n", step, (at - start) / 1000; start = at
        } END { printf "%s\t%.1f\n", "(page loaded, as the service saw it)", (loaded - start) / 1000 }' \
            "$work/$name.log" >>"$work/steps.runs"
    fi
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: >"$work/mossgrid.runs"
: >"$work/steps.runs"
: >"$work/minibrowser.runs"
for run in $(seq 1 "$runs"); do
    measure mossgrid env MOSSGRID_REPORT_FIRST_LOAD=1 MOSSGRID_WEB_EXTENSIONS_DIR="$build/src/webext" "$build/src/app/mossgrid" \
        >>"$work/mossgrid.runs"
    measure minibrowser "$minibrowser" --ignore-tls-errors https://mossgrid.test/ >>"$work/minibrowser.runs"
    echo "run $run: MossGrid $(tail -n1 "$work/mossgrid.runs")  MiniBrowser $(tail -n1 "$work/minibrowser.runs")  (ms kB)"
done

mossgrid_time="$(awk '{print $1}' "$work/mossgrid.runs" | median)"
mini_time="$(awk '{print $1}' "$work/minibrowser.runs" | median)"
mossgrid_memory="$(awk '{print $2}' "$work/mossgrid.runs" | median)"
mini_memory="$(awk '{print $2}' "$work/minibrowser.runs" | median)"

echo
echo "Medians over $runs runs (exec to first finished load of https://mossgrid.test/; PSS of UI + web + network processes):"
awk -v mt="$mossgrid_time" -v bt="$mini_time" -v mm="$mossgrid_memory" -v bm="$mini_memory" 'BEGIN {
    printf "  %-12s %8d ms  %8.1f MB\n", "MossGrid", mt, mm / 1024
    printf "  %-12s %8d ms  %8.1f MB\n", "MiniBrowser", bt, bm / 1024
    printf "  time ratio MossGrid / MiniBrowser: %.2f   (goal <= 0.50)\n", mt / bt
    printf "  memory difference MossGrid - MiniBrowser: %+.1f MB   (goal <= 0 MB: no more than MiniBrowser)\n", (mm - bm) / 1024
}'

echo
echo "MossGrid's start-up, step by step (median ms of each step since the one before it, from exec):"
awk -F '\t' '!($1 in seen) { seen[$1] = 1; order[++n] = $1 } END { for (i = 1; i <= n; i++) print order[i] }' \
    "$work/steps.runs" | while IFS= read -r step; do
    awk -F '\t' -v step="$step" '$1 == step {print $2}' "$work/steps.runs" | median |
        awk -v step="$step" '{printf "  %-40s %8.1f ms\n", step, $1}'
done
