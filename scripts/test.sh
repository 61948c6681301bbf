#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the test preset and runs every test
# (unit and end-to-end) inside the test environment, then the unit tests under AddressSanitizer
# and UBSan, then makes and tests the packages from the release preset.
#
# The end-to-end tests spend most of their time waiting on the engine and the display, so the
# sanitizer and release trees are built meanwhile, at the lowest priority: the tests take the
# processors whenever they need them, and the builds take what is left.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
(( jobs > 2 )) && jobs=2
started=$SECONDS
step() { printf '== [%2d:%02d] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

step "packages"
bash scripts/install-deps.sh app test
step "format check"
bash scripts/check-format.sh

step "build: test preset"
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"

step "build in the background: asan-ubsan and release presets (log: build/background-builds.log)"
mkdir -p build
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
if ((builds_status != 0)); then
    tail -n 60 "$background_log" >&2
    echo "test.sh: the asan-ubsan or release build failed (whole log: $background_log)" >&2
    exit "$builds_status"
fi

step "tests: unit under AddressSanitizer and UBSan"
ctest --preset asan-ubsan -j"$jobs"

step "packages: make and test"
bash scripts/test-packages.sh

step "every test passed"
