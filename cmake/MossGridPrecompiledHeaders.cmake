# Precompiled third-party headers. GLib, GTK, WebKitGTK, nlohmann-json and GoogleTest make up
# most of what each translation unit parses; parsed once per group of targets that share the
# same flags, they no longer dominate a build from scratch.
#
# Headers that only some of the group's units use are included anyway: loading a precompiled
# header costs far less than parsing the one the unit needs. The project's own headers never go
# in, so that a unit still names every header it uses and builds without them
# (-DMOSSGRID_PRECOMPILED_HEADERS=OFF -DMOSSGRID_UNITY_BUILD=OFF checks that).
option(MOSSGRID_PRECOMPILED_HEADERS "Precompile the third-party headers most sources include" ON)

set(MOSSGRID_PCH_STANDARD
    <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional>
    <string> <string_view> <utility> <vector>)
set(MOSSGRID_PCH_CORE ${MOSSGRID_PCH_STANDARD} <glib.h> <gio/gio.h> <nlohmann/json.hpp>)
set(MOSSGRID_PCH_GTK ${MOSSGRID_PCH_CORE} <gtk/gtk.h> <webkit/webkit.h>)
set(MOSSGRID_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# mossgrid_precompile_headers(target HEADERS...): the target parses the headers once for all of
# its own sources.
function(mossgrid_precompile_headers target)
    if(MOSSGRID_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# mossgrid_share_precompiled_headers(group target HEADERS...): the first target of a group
# precompiles the headers and the group's later targets reuse them. A group holds targets built
# with the same flags (GCC parses the headers again, silently, for a target whose flags differ;
# -Winvalid-pch shows it), and of one kind: executables are built as position-independent
# executables, libraries as position-independent code, and a header precompiled for one kind does
# not serve the other.
function(mossgrid_share_precompiled_headers group target)
    if(NOT MOSSGRID_PRECOMPILED_HEADERS)
        return()
    endif()
    get_property(producer GLOBAL PROPERTY MOSSGRID_PCH_PRODUCER_${group})
    if(producer)
        target_precompile_headers(${target} REUSE_FROM ${producer})
    else()
        target_precompile_headers(${target} PRIVATE ${ARGN})
        set_property(GLOBAL PROPERTY MOSSGRID_PCH_PRODUCER_${group} ${target})
    endif()
endfunction()
