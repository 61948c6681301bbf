#!/usr/bin/env bash
# Installs what is missing, builds the release preset and makes both packages in build/release:
# mossgrid_<version>_amd64.deb and the portable mossgrid-<version>-x86_64.tar.zst.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
(( jobs > 2 )) && jobs=2

bash scripts/install-deps.sh app
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
# Packages of an earlier version must not be taken for this one's.
rm -f build/release/mossgrid_*.deb build/release/mossgrid-*.tar.zst
(cd build/release && cpack >/dev/null)
ls -1 "$top"/build/release/mossgrid_*.deb "$top"/build/release/mossgrid-*.tar.zst
