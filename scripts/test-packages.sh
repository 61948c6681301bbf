#!/usr/bin/env bash
# Makes both packages from the release preset and tests them: lintian, the desktop entry and
# AppStream validators and the exact file lists (tests/packaging/check-packages.sh); a real
# dpkg install and purge on throw-away overlays (tests/packaging/check-dpkg-install.sh); then,
# in the test environment, each package unpacked and driven through the desktop
# (tests/packaging/check-unpacked.sh). Needs the fixture service of the test preset; the
# release build's service host is served by it inside the environment's private namespace.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
(( jobs > 2 )) && jobs=2

bash scripts/install-deps.sh app test test-env
bash scripts/package.sh >/dev/null
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs" --target mossgrid-fixture-server >/dev/null
server="$top/build/test/tests/e2e/harness/mossgrid-fixture-server"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/release/CMakeCache.txt)"
host="$(sed -n 's/^MOSSGRID_SERVICE_HOST:[A-Z]*=//p' build/release/CMakeCache.txt)"
deb="build/release/mossgrid_${version}_amd64.deb"
tarball="build/release/mossgrid-${version}-x86_64.tar.zst"

bash tests/packaging/check-packages.sh build/release
bash tests/packaging/check-dpkg-install.sh "$deb"
for kind in deb portable; do
    package="$deb"
    [[ "$kind" == portable ]] && package="$tarball"
    MOSSGRID_TEST_EXTRA_HOSTS="$host" bash scripts/with-test-environment.sh \
        bash tests/packaging/check-unpacked.sh "$kind" "$package" "$server" "$host"
done
echo "package tests passed: $(basename "$deb"), $(basename "$tarball")"
