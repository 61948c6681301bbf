# Desktop integration and packages: what `cmake --install` puts where, and the two packages
# CPack makes from it (run `cpack` in a build folder, or `cmake --build … --target package`):
#   - mossgrid_<version>_amd64.deb, for prefix /usr;
#   - mossgrid-<version>-x86_64.tar.zst, one folder that runs where it is unpacked, with
#     install-desktop-entry.sh to register it for the current user.
# Both hold the same tree: bin/, the web-process extension under the library folder (where the
# executable looks for it, beside itself and under the prefix), and share/ with the desktop
# entry, the AppStream metainfo, the icons and the manual page.

set(MOSSGRID_PACKAGE_MAINTAINER "Équipe MossGrid <linux@mossgrid.fr>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")

# The release date shown in the AppStream data and the package changelog: the date of the
# source (SOURCE_DATE_EPOCH, as reproducible builds set it, otherwise the last commit), so that
# two builds of one source make the same files.
function(mossgrid_source_date out_iso out_rfc2822)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "")
        find_package(Git QUIET)
        if(GIT_FOUND)
            execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
    if(epoch STREQUAL "")
        string(TIMESTAMP epoch "%s" UTC)
    endif()
    # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set; the caller's value comes back.
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP iso "%Y-%m-%d" UTC)
    string(TIMESTAMP rfc2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    set(${out_iso} "${iso}" PARENT_SCOPE)
    set(${out_rfc2822} "${rfc2822}" PARENT_SCOPE)
endfunction()

function(mossgrid_add_desktop_integration)
    set(resources "${PROJECT_SOURCE_DIR}/resources")
    set(packaging "${resources}/packaging")
    set(generated "${PROJECT_BINARY_DIR}/packaging")
    set(id fr.mossgrid.MossGrid)
    mossgrid_source_date(MOSSGRID_RELEASE_DATE MOSSGRID_RELEASE_DATE_RFC2822)

    configure_file("${resources}/${id}.metainfo.xml.in" "${generated}/${id}.metainfo.xml" @ONLY)
    configure_file("${packaging}/changelog.in" "${generated}/changelog" @ONLY)
    # The installed version, one line. The package manager replaces it when it updates the
    # package, which tells a running copy that it should relaunch; a portable folder carries its
    # own, which its executable reports as its version.
    file(WRITE "${generated}/version" "${PROJECT_VERSION}\n")

    # PNG icons for desktops and software centres that do not draw SVG, made from the one
    # drawing at build time.
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(GZIP gzip REQUIRED)
    set(outputs)
    foreach(size 48 128 256)
        set(png "${generated}/icons/${size}x${size}/${id}.png")
        add_custom_command(
            OUTPUT "${png}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/${size}x${size}"
            COMMAND "${RSVG_CONVERT}" --width=${size} --height=${size} --keep-aspect-ratio
                    --output "${png}" "${resources}/${id}.svg"
            DEPENDS "${resources}/${id}.svg"
            VERBATIM)
        list(APPEND outputs "${png}")
        install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
    endforeach()
    # Debian wants manual pages and changelogs compressed with gzip -9, without a time stamp.
    foreach(pair "${packaging}/mossgrid.1|mossgrid.1.gz" "${generated}/changelog|changelog.gz")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 source)
        list(GET pair 1 name)
        add_custom_command(
            OUTPUT "${generated}/${name}"
            COMMAND "${GZIP}" -9 -n -c "${source}" > "${generated}/${name}"
            DEPENDS "${source}"
            VERBATIM)
        list(APPEND outputs "${generated}/${name}")
    endforeach()
    add_custom_target(mossgrid_desktop_files ALL DEPENDS ${outputs})

    install(FILES "${resources}/${id}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${resources}/${id}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
    install(FILES "${generated}/${id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
    install(FILES "${generated}/mossgrid.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    install(FILES "${generated}/version" DESTINATION "${CMAKE_INSTALL_DATADIR}/mossgrid")
    # Only the Debian package carries the Debian documents, and only the portable folder the
    # script that registers it; a plain `cmake --install` leaves both out.
    install(FILES "${packaging}/copyright" "${generated}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/mossgrid" COMPONENT debian EXCLUDE_FROM_ALL)
    install(PROGRAMS "${packaging}/install-desktop-entry.sh" DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
endfunction()

function(mossgrid_add_packages)
    set(CPACK_PACKAGE_NAME mossgrid)
    set(CPACK_PACKAGE_VENDOR MossGrid)
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGE_CONTACT "${MOSSGRID_PACKAGE_MAINTAINER}")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client de bureau du service de gestion MossGrid")
    string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
        "MossGrid affiche le service de gestion en ligne MossGrid dans sa propre"
        "fenêtre et lui ajoute les identifiants enregistrés dans le trousseau de"
        "clés, un journal local des erreurs, l’impression native et les liens"
        "« mossgrid: » qui ouvrent une demande Pivotmart dans une fenêtre à part."
        "Il nécessite un compte sur le service MossGrid.")
    set(CPACK_PACKAGE_HOMEPAGE_URL "https://${MOSSGRID_SERVICE_HOST}/")
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/MossGridCPackStrip.cmake")
    set(CPACK_SOURCE_GENERATOR "")
    set(CPACK_GENERATOR DEB TZST)
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
    set(CPACK_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackConfig.cmake")
    # Which components go into which package, and the portable folder's name, are chosen per
    # generator when CPack runs.
    set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/MossGridCPackProject.cmake")
    set(CPACK_MOSSGRID_PORTABLE_NAME "mossgrid-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")

    set(CPACK_DEBIAN_PACKAGE_NAME mossgrid)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION web)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The saved logins need a Secret Service, the spell checker French dictionaries, and the
    # finished-download sound a sound theme; the application runs without each of them.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, hunspell-fr, sound-theme-freedesktop")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
    # The desktop entry and icon caches are refreshed by the file triggers of the packages
    # that watch those folders (desktop-file-utils, hicolor-icon-theme): no maintainer script.
    include(CPack)
endfunction()
