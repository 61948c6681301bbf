#!/usr/bin/env bash
# Installs the Debian packages named in the given lists (app, test) that are not installed
# yet. Quiet when everything is already there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=()
for list in "$@"; do
    while read -r name; do
        [[ -z "$name" || "$name" == \#* ]] && continue
        packages+=("$name")
    done < "$here/packages-$list.txt"
done

missing=()
for name in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$name")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root (run as root or install sudo)." >&2; exit 1; }
    as_root=(sudo)
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
# Only what the lists name and what it depends on: what apt would recommend beside them (LLVM's
# tools, media codecs, printing fonts, systemd) is a quarter of the packages and none of it is
# used. Without a sync after every unpacked file, which slows an install of hundreds of packages
# on a new machine; a package cut short by a crash is not "installed" and is unpacked again next run.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}" >/dev/null
