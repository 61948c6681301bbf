#!/usr/bin/env bash
# Installs what is missing, builds the release preset and makes both packages in build/release:
# mossgrid_<version>_amd64.deb and the portable mossgrid-<version>-x86_64.tar.zst.
#
# Each package is then signed for the updater, whose signature's trusted comment must name the
# package's file and version ("file:<name> version:<version>"): with MOSSGRID_SIGNING_KEY set to
# a minisign secret key file, here; otherwise the script prints the commands to run where the
# key is kept.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
(( jobs > 2 )) && jobs=2

bash scripts/install-deps.sh app
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
# Packages of an earlier version must not be taken for this one's.
rm -f build/release/mossgrid_*.deb build/release/mossgrid-*.tar.zst build/release/mossgrid*.minisig
(cd build/release && cpack >/dev/null)
version="$(head -n 1 build/release/packaging/version)"
for package in build/release/mossgrid_*.deb build/release/mossgrid-*.tar.zst; do
    name="$(basename "$package")"
    comment="file:$name version:$version"
    if [[ -n "${MOSSGRID_SIGNING_KEY:-}" ]]; then
        minisign -S -s "$MOSSGRID_SIGNING_KEY" -m "$package" -t "$comment" >/dev/null
    else
        printf 'sign with: minisign -S -s mossgrid.key -m %q -t %q\n' "$name" "$comment" >&2
    fi
done
ls -1 "$top"/build/release/mossgrid_*.deb "$top"/build/release/mossgrid-*.tar.zst
