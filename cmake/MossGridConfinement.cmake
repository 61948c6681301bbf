# Walks the link graph of a target (targets, their link libraries and the pkg-config modules
# recorded on imported targets) and fails the configuration when a name matches the pattern.
function(_mossgrid_collect_links target out_var)
    set(seen ${${out_var}})
    if(target IN_LIST seen)
        set(${out_var} ${seen} PARENT_SCOPE)
        return()
    endif()
    list(APPEND seen ${target})
    if(TARGET ${target})
        get_target_property(aliased ${target} ALIASED_TARGET)
        if(aliased)
            _mossgrid_collect_links(${aliased} seen)
        endif()
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INTERFACE_INCLUDE_DIRECTORIES)
            get_target_property(values ${target} ${property})
            if(values)
                foreach(value IN LISTS values)
                    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" value "${value}")
                    _mossgrid_collect_links("${value}" seen)
                endforeach()
            endif()
        endforeach()
    endif()
    set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

function(mossgrid_check_confinement target pattern)
    set(links "")
    _mossgrid_collect_links(${target} links)
    foreach(item IN LISTS links)
        string(TOLOWER "${item}" lowered)
        if(lowered MATCHES "${pattern}")
            message(FATAL_ERROR
                "${target} must not depend on GTK or WebKit, but its link graph reaches '${item}'. "
                "Move that code to src/app.")
        endif()
    endforeach()
endfunction()

# Both layers are include roots with the same folder names, so "browser/X.h" is only unambiguous
# while no header name is in both. Fails the configuration on the first name found in both.
function(mossgrid_require_distinct_headers first_root second_root)
    file(GLOB_RECURSE first_headers RELATIVE "${first_root}" "${first_root}/*.h")
    foreach(header IN LISTS first_headers)
        if(EXISTS "${second_root}/${header}")
            message(FATAL_ERROR
                "\"${header}\" is in both ${first_root} and ${second_root}: "
                "an include of it could mean either. Rename one of them.")
        endif()
    endforeach()
endfunction()
