#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor of its own, then stops it:
#
#   bash scripts/with-weston.sh COMMAND [ARGUMENT...]
#
# Weston's headless back end (Debian's weston) listens in a private runtime folder; the command
# sees WAYLAND_DISPLAY and XDG_RUNTIME_DIR pointing there, GDK_BACKEND=wayland and no DISPLAY, so
# that nothing it starts can fall back to an X server unseen. Meant to run inside
# scripts/with-test-environment.sh (which provides the session bus and the fixture hosts).
# The compositor, its helper clients, whatever the command left running and the runtime folder
# are removed afterwards; the command's status is the script's.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: bash scripts/with-weston.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi
command -v weston >/dev/null || {
    echo "with-weston.sh: weston is missing (install the test environment's packages: bash scripts/install-deps.sh test-env)" >&2
    exit 1
}

runtime="$(mktemp -d "${TMPDIR:-/tmp}/mossgrid-wayland.XXXXXX")"
chmod 700 "$runtime"
weston_pid=""
command_pid=""

# A process that has ended but was not collected (its parent gone, and no one reaping) counts
# as gone: it holds nothing open.
running() {
    local state
    state="$(ps -o stat= -p "$1" 2>/dev/null)" && [[ -n "$state" && "$state" != Z* ]]
}

# Ends a process we started, by its id: asked first, then made to after the given seconds.
stop_process() {
    local pid="$1" seconds="$2"
    running "$pid" || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 $((seconds * 20))); do
        running "$pid" || return 0
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# What the command left running in its session (the engine's processes, a program a test ran):
# given time to leave on their own, as they do once the test's process is gone, then named and
# ended, so that none keeps the test's output open after it (CTest would wait for it until its
# limit).
stop_what_the_command_left() {
    local session="$1" left=""
    for _ in $(seq 1 200); do
        left="$(ps -eo pid=,sid=,stat= | awk -v sid="$session" '$2 == sid && $3 !~ /^Z/ { print $1 }')"
        [[ -z "$left" ]] && return 0
        sleep 0.05
    done
    echo "with-weston.sh: still running 10 s after the command ended, now ended:" >&2
    local pid
    for pid in $left; do
        ps -o pid=,args= -p "$pid" >&2 || true
        stop_process "$pid" 2
    done
}

cleanup() {
    if [[ -n "$command_pid" ]]; then
        stop_process "$command_pid" 5
        stop_what_the_command_left "$command_pid"
    fi
    if [[ -n "$weston_pid" ]]; then
        # Its helper clients leave when the socket closes; any still there after 5 s are ended.
        local helpers helper
        helpers="$(pgrep -P "$weston_pid" || true)"
        stop_process "$weston_pid" 10
        wait "$weston_pid" 2>/dev/null || true
        for helper in $helpers; do
            stop_process "$helper" 5
        done
    fi
    rm -rf "$runtime" 2>/dev/null || echo "with-weston.sh: could not remove $runtime entirely" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# No panel, so that windows have the whole output, which is as large as the X test display; no
# screen lock. The shell's own helper client stays (the shell ends without it) and leaves with
# the compositor.
cat >"$runtime/weston.ini" <<'INI'
[core]
idle-time=0
require-input=false

[shell]
panel-position=none
locking=false
INI

socket=mossgrid-wayland
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" \
    --config="$runtime/weston.ini" --width=1600 --height=1000 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 200); do
    [[ -S "$runtime/$socket" ]] && break
    kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
    sleep 0.05
done
[[ -S "$runtime/$socket" ]] || { echo "with-weston.sh: weston did not start within 10 s" >&2; exit 1; }

# In a session of its own, whose id is its process id, so that what it leaves behind can be found.
status=0
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland setsid "$@" &
command_pid=$!
wait "$command_pid" || status=$?
stop_what_the_command_left "$command_pid"
command_pid=""
if ((status != 0)); then
    echo "--- weston's log" >&2
    tail -n 20 "$runtime/weston.log" >&2 || true
fi
exit "$status"
