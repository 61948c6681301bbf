# Warnings are errors on the project's own targets only; third-party headers are included as system headers.
# Every target of the project logs under one domain, so that G_MESSAGES_DEBUG=MossGrid shows it all.
function(mossgrid_warnings target)
    target_compile_definitions(${target} PRIVATE G_LOG_DOMAIN="MossGrid")
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Werror
        -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
        $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
    # In a batch, a source's own anonymous-namespace types look to GCC as if they came from a header
    # that other files could include, which is what this warning is about; not so here.
    if(MOSSGRID_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    # GCC 12 at -O2 reports std::string's own copies, inlined into a chain of + on temporaries, as
    # out of bounds, overflowing, overreading or overlapping (GCC bug 105329 and its relatives,
    # mended in GCC 13). Which chains it picks changes with inlining, and precompiled headers
    # change the inlining, so no rewrite of ours keeps it quiet. The sanitizer build still checks
    # every access at run time. Remove with GCC 12.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE
            $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread>)
    endif()
endfunction()
