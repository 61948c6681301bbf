#!/usr/bin/env bash
# Registers this unpacked MossGrid folder with the desktop for the current user: the
# application entry (pointing at this folder's executable), its icons and the handler of
# "mossgrid:" links, all under ~/.local/share (and ~/.config/mimeapps.list for the handler).
# Run it again after moving the folder; "--uninstall" removes what it registered.
#
#   ./install-desktop-entry.sh [--uninstall]
set -euo pipefail

id=fr.mossgrid.MossGrid
scheme=x-scheme-handler/mossgrid
folder="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
applications="$data/applications"
icons="$data/icons/hicolor"
icon_sizes=(scalable 48x48 128x128 256x256)

refresh_caches() {
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database -q "$applications" || true
    fi
    # GTK notices new icons by the folder's time; a user folder has no index to rebuild.
    [[ -d "$icons" ]] && touch "$icons"
    return 0
}

# Drops this entry as the default handler of the scheme, leaving other choices alone.
forget_default_handler() {
    local list="$config/mimeapps.list"
    [[ -f "$list" ]] || return 0
    sed -i "\\|^$scheme=$id\\.desktop;\\?\$|d" "$list"
}

uninstall() {
    rm -f "$applications/$id.desktop"
    for size in "${icon_sizes[@]}"; do
        rm -f "$icons/$size/apps/$id.svg" "$icons/$size/apps/$id.png"
    done
    forget_default_handler
    refresh_caches
    echo "MossGrid n’est plus enregistré auprès du bureau."
}

install() {
    local executable="$folder/bin/mossgrid"
    [[ -x "$executable" ]] || { echo "install-desktop-entry.sh : $executable est introuvable." >&2; exit 1; }
    # The path goes into a quoted Exec argument: characters that would need escaping there
    # (or that start a field code) are refused rather than escaped.
    if [[ "$folder" == *[\"\`\$\\%]* || "$folder" == *[[:cntrl:]]* ]]; then
        echo "install-desktop-entry.sh : le chemin du dossier contient un caractère que les entrées de bureau n’acceptent pas ; déplacez le dossier." >&2
        exit 1
    fi

    mkdir -p "$applications"
    local entry="$applications/$id.desktop"
    temporary="$(mktemp "$applications/.$id.XXXXXX")"
    trap 'rm -f "$temporary"' EXIT
    local line
    while IFS= read -r line || [[ -n "$line" ]]; do
        case "$line" in
            Exec=mossgrid\ *) line="Exec=\"$executable\" ${line#Exec=mossgrid }" ;;
            Exec=mossgrid) line="Exec=\"$executable\"" ;;
        esac
        printf '%s\n' "$line"
    done <"$folder/share/applications/$id.desktop" >"$temporary"
    chmod 644 "$temporary"
    mv -f "$temporary" "$entry"

    for size in "${icon_sizes[@]}"; do
        for icon in "$folder/share/icons/hicolor/$size/apps/$id".*; do
            [[ -f "$icon" ]] || continue
            mkdir -p "$icons/$size/apps"
            cp -f "$icon" "$icons/$size/apps/"
        done
    done
    refresh_caches

    if command -v xdg-mime >/dev/null; then
        xdg-mime default "$id.desktop" "$scheme"
    elif command -v gio >/dev/null; then
        gio mime "$scheme" "$id.desktop" >/dev/null
    fi
    echo "MossGrid est enregistré auprès du bureau ; les liens « mossgrid: » ouvrent $executable."
}

case "${1:-}" in
    "") install ;;
    --uninstall) uninstall ;;
    *)
        echo "Utilisation : $0 [--uninstall]" >&2
        exit 2
        ;;
esac
