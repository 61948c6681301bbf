#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor of its own, then stops it:
#
#   bash scripts/with-weston.sh COMMAND [ARGUMENT...]
#
# Weston's headless back end (Debian's weston) listens in a private runtime folder; the command
# sees WAYLAND_DISPLAY and XDG_RUNTIME_DIR pointing there, GDK_BACKEND=wayland and no DISPLAY, so
# that nothing it starts can fall back to an X server unseen. Meant to run inside
# scripts/with-test-environment.sh (which provides the session bus and the fixture hosts).
# The compositor, its helper clients and the runtime folder are removed afterwards; the
# command's status is the script's.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: bash scripts/with-weston.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi
command -v weston >/dev/null || {
    echo "with-weston.sh: weston is missing (install the test packages: bash scripts/install-deps.sh test)" >&2
    exit 1
}

runtime="$(mktemp -d "${TMPDIR:-/tmp}/mossgrid-wayland.XXXXXX")"
chmod 700 "$runtime"
weston_pid=""
cleanup() {
    if [[ -n "$weston_pid" ]]; then
        # Its helper clients leave when the socket closes; any still there after 5 s are ended.
        local helpers
        helpers="$(pgrep -P "$weston_pid" || true)"
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
        local helper
        for helper in $helpers; do
            for _ in $(seq 1 100); do
                kill -0 "$helper" 2>/dev/null || break
                sleep 0.05
            done
            kill "$helper" 2>/dev/null || true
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

status=0
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland "$@" || status=$?
if ((status != 0)); then
    echo "--- weston's log" >&2
    tail -n 20 "$runtime/weston.log" >&2 || true
fi
exit "$status"
