#!/usr/bin/env bash
# A long session of the real application in the test environment: 500 page loads of the fixture
# service, 10 000 diagnostics events through the page's channel and 200 credential round trips
# through the login page and the private keyring. Prints the summed memory (PSS) of the UI, web
# and network processes after 50 loads and at the end, and where it grew, and the processor time
# they used until idle after the first page.
#
#   bash bench/browser/bench-soak.sh          (builds the test preset first)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test -j2 --target mossgrid_soak_bench mossgrid_webext >/dev/null
exec bash scripts/with-test-environment.sh env MOSSGRID_WEB_EXTENSIONS_DIR="$top/build/test/src/webext" \
    build/test/bench/browser/mossgrid_soak_bench
