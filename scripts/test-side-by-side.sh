#!/usr/bin/env bash
# Runs the test preset's tests in several test environments at once, each with its own display,
# session bus, keyring, network namespace and fixture service ports:
#
#   bash scripts/test-side-by-side.sh ENVIRONMENTS [CTEST ARGUMENT...]
#
# Environment k of n runs every n-th test from the k-th. The end-to-end tests of one environment
# take turns on its fixture service's ports, and most of their time is spent waiting on the
# engine, the display or a deadline; side by side, two environments finish in little more than
# half the time of one. Every line of output is marked with its environment; each ends with
# CTest's own summary. Exits with the first failing environment's status, after all have ended.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

count="${1:-}"
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash scripts/test-side-by-side.sh ENVIRONMENTS [CTEST ARGUMENT...]" >&2
    exit 2
fi
shift

pids=()
stop_environments() {
    local pid
    for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
}
trap stop_environments INT TERM

for ((k = 1; k <= count; k++)); do
    # A process group of its own per environment, so that an interruption stops each whole.
    setsid bash -c '
        set -o pipefail
        bash scripts/with-test-environment.sh ctest --preset test -I "$1,,$2" "${@:3}" 2>&1 |
            sed -u "s|^|[$1/$2] |"
    ' _ "$k" "$count" "$@" &
    pids+=("$!")
done

status=0
for pid in "${pids[@]}"; do
    environment_status=0
    wait "$pid" || environment_status=$?
    ((status != 0)) || status=$environment_status
done
exit "$status"
