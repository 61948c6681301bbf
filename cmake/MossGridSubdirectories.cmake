# Every subsystem folder is named where its parent adds it. A folder that holds a CMakeLists.txt
# but was never added would leave its code or its tests out of the build without a word: this
# stops the configuration instead.
function(mossgrid_require_every_subdirectory_added)
    file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
    get_directory_property(added SUBDIRECTORIES)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt" AND NOT child IN_LIST added)
            file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${child}")
            message(FATAL_ERROR "${shown} has a CMakeLists.txt but its parent does not add it")
        endif()
    endforeach()
endfunction()
