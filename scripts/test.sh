#!/usr/bin/env bash
# Installs what is missing, builds the test preset and runs every test inside a private D-Bus
# session with its own keyring (scripts/with-keyring.sh), then the unit tests under
# AddressSanitizer and UBSan, then the format check.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"

bash scripts/install-deps.sh app test

cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
bash scripts/with-keyring.sh ctest --preset test -j"$jobs"

cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j"$jobs"
ctest --preset asan-ubsan -j"$jobs"

bash scripts/check-format.sh
