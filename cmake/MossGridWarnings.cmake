# Warnings are errors on the project's own targets only; third-party headers are included as system headers.
# Every target of the project logs under one domain, so that G_MESSAGES_DEBUG=MossGrid shows it all.
function(mossgrid_warnings target)
    target_compile_definitions(${target} PRIVATE G_LOG_DOMAIN="MossGrid")
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Werror
        -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
        $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
endfunction()
