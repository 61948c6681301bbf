# Warnings are errors on the project's own targets only; third-party headers are included as system headers.
function(mossgrid_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Werror
        -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
        $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
endfunction()
