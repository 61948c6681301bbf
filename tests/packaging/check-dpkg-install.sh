#!/usr/bin/env bash
# Installs the Debian package with dpkg for real, and removes it, inside a private mount
# namespace where /usr, /etc and /var are overlays on a temporary folder: dpkg, its database and
# the system's triggers run as on a user's machine, and nothing of the machine changes (the
# overlays vanish with the namespace). Checks that the package's dependencies are met here,
# that the triggers of desktop-file-utils and hicolor-icon-theme index its desktop entry and
# icon (so the scheme handler works with no maintainer script), and that purging it leaves no
# file and no index entry behind. As root, with unshare.
#   check-dpkg-install.sh PACKAGE
set -euo pipefail
package="$(realpath "$1")"

if [[ -z "${MOSSGRID_DPKG_OVERLAY:-}" ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "check-dpkg-install.sh needs root" >&2; exit 1; }
    work="$(mktemp -d /tmp/mossgrid-check-dpkg.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
    status=0
    MOSSGRID_DPKG_OVERLAY="$work" unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" "$package" ||
        status=$?
    exit "$status"
fi

work="$MOSSGRID_DPKG_OVERLAY"
for folder in /usr /etc /var; do
    mkdir -p "$work/upper$folder" "$work/work$folder"
    mount -t overlay overlay -o "lowerdir=$folder,upperdir=$work/upper$folder,workdir=$work/work$folder" "$folder"
done
export HOME="$work/home" DEBIAN_FRONTEND=noninteractive
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS

fail() {
    echo "dpkg install check failed: $*" >&2
    exit 1
}
id=fr.mossgrid.MossGrid
scheme=x-scheme-handler/mossgrid
desktop_index=/usr/share/applications/mimeinfo.cache
icon_index=/usr/share/icons/hicolor/icon-theme.cache

# A copy installed on the machine is purged from the overlays only, so the check starts clean.
if [[ "$(dpkg-query -W -f='${Status}' mossgrid 2>/dev/null)" == "install ok installed" ]]; then
    dpkg --purge mossgrid >/dev/null
fi

dpkg -i "$package" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i failed"; }
[[ "$(dpkg-query -W -f='${Status}' mossgrid)" == "install ok installed" ]] || fail "mossgrid is not installed"
[[ -z "$(dpkg --audit)" ]] || fail "dpkg reports packages left half done: $(dpkg --audit)"
grep -qxF "$scheme=$id.desktop;" "$desktop_index" || fail "the desktop trigger did not index $id.desktop for $scheme"
grep -qaF "$id" "$icon_index" || fail "the icon trigger did not put $id in $icon_index"
[[ "$(xdg-mime query default "$scheme")" == "$id.desktop" ]] || fail "xdg-mime does not find the handler of $scheme"
[[ "$(mossgrid --version)" == "MossGrid "* ]] || fail "mossgrid --version from the PATH failed"
dpkg -L mossgrid | while read -r path; do [[ -d "$path" ]] || echo "$path"; done >"$work/files"

dpkg --purge mossgrid >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
while read -r path; do
    [[ ! -e "$path" ]] || fail "purging left $path"
done <"$work/files"
! grep -qF "$id" "$desktop_index" || fail "purging left $id in $desktop_index"
! grep -qaF "$id" "$icon_index" || fail "purging left $id in $icon_index"
echo "dpkg install check passed: installed with its dependencies met, indexed by the system's triggers, purged without a trace"
