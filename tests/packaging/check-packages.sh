#!/usr/bin/env bash
# Checks the two packages that CPack made in a release build folder, without installing
# anything: lintian on the Debian package (no error, no warning), the desktop entry and the
# AppStream data through their validators, the exact list of files (with modes) of the
# package, of the portable folder and of a plain `cmake --install`, the package's control
# fields, the icons' sizes, and the portable executable's command line.
#   check-packages.sh RELEASE_BUILD_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/mossgrid-check-packages.XXXXXX)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "package check failed: $*" >&2
    exit 1
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version="$(cache_value CMAKE_PROJECT_VERSION)"
[[ -n "$version" ]] || fail "no project version in $build/CMakeCache.txt"
deb="$build/mossgrid_${version}_amd64.deb"
tarball="$build/mossgrid-${version}-x86_64.tar.zst"
[[ -f "$deb" ]] || fail "$deb is missing (run cpack in $build)"
[[ -f "$tarball" ]] || fail "$tarball is missing (run cpack in $build)"
id=fr.mossgrid.MossGrid

# expected LIST... : the files of those lists, comment lines left out, sorted.
expected() { cat "$@" | grep -v '^#' | LC_ALL=C sort; }
# listing FOLDER: mode and path of every file under the folder, sorted.
listing() { (cd "$1" && find . -type f -printf '%m %P\n' -o -type l -printf 'link %P\n' | LC_ALL=C sort); }
compare_tree() {
    local what="$1" folder="$2"
    shift 2
    diff -u <(expected "$@") <(listing "$folder") >"$work/diff" || { cat "$work/diff" >&2; fail "$what does not hold exactly the expected files"; }
}

echo "== lintian"
lintian --fail-on error,warning --display-level '>=info' "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error,warning -q "$deb" >/dev/null 2>&1 || fail "lintian reports an error or a warning on $deb"

echo "== Debian package contents and control fields"
dpkg-deb -x "$deb" "$work/deb"
[[ -z "$(find "$work/deb" -mindepth 1 -maxdepth 1 ! -name usr)" ]] || fail "the package installs outside /usr"
compare_tree "the Debian package" "$work/deb/usr" "$here/application-files.txt" "$here/debian-files.txt"
dpkg-deb -e "$deb" "$work/control"
# The desktop and icon caches are the system's file triggers' work: no maintainer script.
[[ "$(ls "$work/control" | LC_ALL=C sort | tr '\n' ' ')" == "control md5sums " ]] ||
    fail "the package has control files besides control and md5sums: $(ls "$work/control")"
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == mossgrid && "$(field Version)" == "$version" && "$(field Architecture)" == amd64 ]] ||
    fail "wrong package name, version or architecture"
for dependency in libgtk-4-1 libwebkitgtk-6.0-4 libsecret-1-0 libicu72 libgsound0 libc6; do
    [[ ",$(field Depends | tr -d ' ')," == *",$dependency"[\ \(,]* ]] ||
        fail "Depends does not name $dependency (dpkg-shlibdeps): $(field Depends)"
done
# The prefix is /usr so that the extension folder compiled into the executable, its last
# resort, is where the package puts the extension.
extensions=/usr/lib/x86_64-linux-gnu/mossgrid/web-extensions
[[ -f "$work/deb$extensions/libmossgrid-webext.so" ]] || fail "the package has no extension in $extensions"
compiled_in="$(sed -n 's/.*installedWebExtensionsDirectory = "\(.*\)";/\1/p' "$build/src/app/generated/MossGridAppPaths.h")"
[[ "$compiled_in" == "$extensions" ]] || fail "the executable looks for its extension in '$compiled_in', not $extensions"
for recommended in gnome-keyring hunspell-fr sound-theme-freedesktop; do
    [[ ", $(field Recommends)," == *", $recommended,"* ]] || fail "Recommends does not name $recommended"
done

echo "== desktop entry and AppStream data"
desktop="$work/deb/usr/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
for line in "Exec=mossgrid %U" "MimeType=x-scheme-handler/mossgrid;" "StartupWMClass=mossgrid" "Icon=$id"; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry lacks the line $line"
done
grep -q '^Keywords=..*;$' "$desktop" || fail "the desktop entry has no keywords"
metainfo="$work/deb/usr/share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
grep -qF "<release version=\"$version\" date=\"" "$metainfo" || fail "the AppStream releases do not list $version"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "no launchable"
for size in 48 128 256; do
    png="$work/deb/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    dimensions="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')"
    [[ "$dimensions" == "${size}x${size}" ]] || fail "the ${size}x${size} icon is $dimensions"
done

echo "== portable folder"
mkdir "$work/portable"
tar --zstd -xf "$tarball" -C "$work/portable"
[[ "$(ls "$work/portable")" == "mossgrid-${version}-x86_64" ]] || fail "the tarball is not one folder named mossgrid-${version}-x86_64"
folder="$work/portable/mossgrid-${version}-x86_64"
compare_tree "the portable folder" "$folder" "$here/application-files.txt" "$here/portable-files.txt"
"$folder/bin/mossgrid" --version >"$work/version" || fail "mossgrid --version failed"
grep -qx "MossGrid $version (.*)" "$work/version" || fail "mossgrid --version printed: $(cat "$work/version")"
status=0
"$folder/bin/mossgrid" --no-such-option >"$work/out" 2>"$work/err" || status=$?
[[ $status -eq 2 && ! -s "$work/out" && $(wc -l <"$work/err") -eq 1 ]] ||
    fail "an unknown option did not end with one line and status 2 (status $status)"

# A folder path that a desktop entry's Exec could only hold escaped is refused, not written.
odd="$work/odd\$folder"
mkdir "$odd"
cp -a "$folder" "$odd/"
status=0
HOME="$work/odd-home" XDG_DATA_HOME="" XDG_CONFIG_HOME="" \
    "$odd/$(basename "$folder")/install-desktop-entry.sh" >/dev/null 2>"$work/err" || status=$?
[[ $status -eq 1 && -s "$work/err" && ! -e "$work/odd-home/.local/share/applications" ]] ||
    fail "install-desktop-entry.sh did not refuse a folder path with a \$ (status $status)"

echo "== plain installation"
cmake --install "$build" --prefix "$work/installed" >/dev/null
compare_tree "cmake --install" "$work/installed" "$here/application-files.txt"

echo "package checks passed: $(basename "$deb"), $(basename "$tarball")"
