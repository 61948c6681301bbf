#!/usr/bin/env bash
# Installs what is missing, builds the test preset and runs every test (unit and end-to-end)
# inside the test environment, then the unit tests under AddressSanitizer and UBSan, then makes
# and tests the packages from the release preset, then the format check.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
(( jobs > 2 )) && jobs=2

bash scripts/install-deps.sh app test

cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
# The namespace, certificates, Xvfb and D-Bus live only as long as this command.
bash scripts/with-test-environment.sh ctest --preset test -j"$jobs"

cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j"$jobs"
ctest --preset asan-ubsan -j"$jobs"

bash scripts/test-packages.sh

bash scripts/check-format.sh
