#!/usr/bin/env bash
# A 256 MiB document handed over in 4 MiB chunks from page script, through the web-process
# extension and the print channel, to a finished transfer (not printed). Prints the throughput
# and the user interface process's peak extra memory, and where the time goes.
#
#   bash bench/printing/bench-print-transfer.sh          (builds the test preset first)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test -j2 --target mossgrid_print_transfer_bench mossgrid_webext >/dev/null
exec bash scripts/with-test-environment.sh env MOSSGRID_WEB_EXTENSIONS_DIR="$top/build/test/src/webext" \
    build/test/bench/printing/mossgrid_print_transfer_bench
