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

# show_log_if_failed LOG STATUS WHAT: a background step's log goes to the output only when it
# failed, then the run stops with the step's status.
show_log_if_failed() {
    (($2 == 0)) && return 0
    tail -n 60 "$1" >&2
    echo "test.sh: $3 failed (whole log: $1)" >&2
    exit "$2"
}

step "packages: build"
bash scripts/install-deps.sh app test
step "format check"
bash scripts/check-format.sh

mkdir -p build
step "packages in the background: the test environment's (log: build/test-env-packages.log)"
packages_log="$top/build/test-env-packages.log"
bash scripts/install-deps.sh test-env >"$packages_log" 2>&1 &
packages=$!
# An install cut short leaves dpkg to be mended by hand: a failed build waits for it to end.
trap 'wait "$packages" 2>/dev/null || true' EXIT

step "build: test preset"
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"

step "waiting for the test environment's packages"
packages_status=0
wait "$packages" || packages_status=$?
show_log_if_failed "$packages_log" "$packages_status" "installing the test environment's packages"

step "build in the background: asan-ubsan and release presets (log: build/background-builds.log)"
background_log="$top/build/background-builds.log"
# A process group of its own, so that everything it started stops with it.
setsid nice -n 19 bash -c '
    set -e
    cmake --preset asan-ubsan >/dev/null
    cmake --build --preset asan-ubsan -j"$1"
    cmake --preset release >/dev/null
    cmake --build --preset release -j"$1"
' _ "$jobs" >"$background_log" 2>&1 &
background=$!
stop_background() { kill -- -"$background" 2>/dev/null || true; }
trap stop_background EXIT

step "tests: unit and end-to-end, in two test environments side by side"
# Each environment's namespace, certificates, Xvfb and D-Bus live only as long as its tests.
bash scripts/test-side-by-side.sh 2 -j"$jobs"

step "waiting for the background builds"
builds_status=0
wait "$background" || builds_status=$?
trap - EXIT
show_log_if_failed "$background_log" "$builds_status" "the asan-ubsan or release build"

step "tests in the background: unit under AddressSanitizer and UBSan (log: build/asan-ubsan-tests.log)"
sanitizer_log="$top/build/asan-ubsan-tests.log"
setsid ctest --preset asan-ubsan -j"$jobs" >"$sanitizer_log" 2>&1 &
sanitizer=$!
stop_sanitizer() { kill -- -"$sanitizer" 2>/dev/null || true; }
trap stop_sanitizer EXIT

step "packages: make and test"
bash scripts/test-packages.sh

step "waiting for the tests under AddressSanitizer and UBSan"
sanitizer_status=0
wait "$sanitizer" || sanitizer_status=$?
trap - EXIT
show_log_if_failed "$sanitizer_log" "$sanitizer_status" "a unit test under AddressSanitizer and UBSan"
tail -n 3 "$sanitizer_log"

step "every test passed"
