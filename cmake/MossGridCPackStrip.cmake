# Run by CPack after it has installed and stripped the files and before it packs them: drops
# the compiler's .comment and .note sections from every ELF file, as Debian's own packaging
# does, which CMake's plain strip leaves in place.
find_program(MOSSGRID_OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${MOSSGRID_OBJCOPY}" --remove-section=.comment --remove-section=.note "${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
