#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts MossGrid.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

bash scripts/install-deps.sh app
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Run MossGrid on a virtual display instead:  xvfb-run -a -s '-screen 0 1600x1000x24' bash scripts/run.sh" >&2
    exit 1
fi
exec "$top/build/release/src/app/mossgrid"
