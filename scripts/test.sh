#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the test preset and runs every test
# (unit and end-to-end) inside the test environment, then the unit tests under AddressSanitizer
# and UBSan, then makes and tests the packages from the release preset.
#
# The work overlaps where one part waits and another computes: the test environment's packages
# (display, buses, package checks) install while the tests compile; the end-to-end tests spend
# most of their time waiting on the engine and the display, so the sanitizer and release trees
# are built meanwhile, at the lowest priority (the tests take the processors whenever they need
# them, the builds take what is left); and the sanitizer's unit tests run beside the package
# checks, which wait on dpkg, lintian and the desktop.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
(( jobs > 2 )) && jobs=2
started=$SECONDS
step() { printf '== [%2d:%02d] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

# in_background ON_EXIT LOG COMMAND...: runs the command in a process group of its own, its
# output in LOG, until finish_background (one at a time). Should the run stop before that, the
# command is ended (ON_EXIT=stop) or waited for (ON_EXIT=wait: an install cut short leaves dpkg
# to be mended by hand).
in_background() {
    local on_exit=$1
    background_log=$2
    shift 2
    setsid "$@" >"$background_log" 2>&1 &
    background=$!
    if [[ "$on_exit" == wait ]]; then
        trap 'wait "$background" 2>/dev/null || true' EXIT
    else
        # The process itself too: just after the start it may not lead its group yet.
        trap 'kill -- -"$background" 2>/dev/null || kill "$background" 2>/dev/null || true' EXIT
    fi
}

# finish_background WHAT: waits for the background command. Its log goes to the output only
# when it failed, and the run then stops with its status.
finish_background() {
    local status=0
    wait "$background" || status=$?
    trap - EXIT
    ((status == 0)) && return 0
    tail -n 60 "$background_log" >&2
    echo "test.sh: $1 failed (whole log: $background_log)" >&2
    exit "$status"
}

step "packages: build"
bash scripts/install-deps.sh app test
step "format check"
bash scripts/check-format.sh

mkdir -p build
step "packages in the background: the test environment's (log: build/test-env-packages.log)"
in_background wait "$top/build/test-env-packages.log" bash scripts/install-deps.sh test-env

step "build: test preset"
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"

step "waiting for the test environment's packages"
finish_background "installing the test environment's packages"

step "build in the background: asan-ubsan and release presets (log: build/background-builds.log)"
in_background stop "$top/build/background-builds.log" nice -n 19 bash -c '
    set -e
    cmake --preset asan-ubsan >/dev/null
    cmake --build --preset asan-ubsan -j"$1"
    cmake --preset release >/dev/null
    cmake --build --preset release -j"$1"
' _ "$jobs"

step "tests: unit and end-to-end, in two test environments side by side"
# Each environment's namespace, certificates, Xvfb and D-Bus live only as long as its tests.
bash scripts/test-side-by-side.sh 2 -j"$jobs"

step "waiting for the background builds"
finish_background "the asan-ubsan or release build"

step "tests in the background: unit under AddressSanitizer and UBSan (log: build/asan-ubsan-tests.log)"
in_background stop "$top/build/asan-ubsan-tests.log" ctest --preset asan-ubsan -j"$jobs"

step "packages: make and test"
bash scripts/test-packages.sh

step "waiting for the tests under AddressSanitizer and UBSan"
finish_background "a unit test under AddressSanitizer and UBSan"
tail -n 3 "$background_log"

step "every test passed"
