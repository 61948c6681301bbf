# The update framework's build settings: where the release feed is on the service host, and the
# minisign public key that every downloaded release must be signed for.
#
# MOSSGRID_UPDATE_TEST_KEY makes a throw-away key pair in the build tree when the project is
# configured and uses its public key, so that the end-to-end tests can sign releases with the
# secret key (MOSSGRID_UPDATE_TEST_SECRET_KEY). No secret key is ever kept in the sources.

set(MOSSGRID_UPDATE_FEED_PATH "/desktop/linux/releases.json" CACHE STRING
    "Path of the release feed on the service host (https://<service host><path>)")
set(MOSSGRID_UPDATE_PUBLIC_KEY "" CACHE STRING
    "minisign public key (base64, \"RW…\") that releases are signed with; empty: this build cannot install updates")
option(MOSSGRID_UPDATE_TEST_KEY "Sign test releases with a key pair made in the build tree (tests only)" OFF)

function(mossgrid_configure_update_key)
    if(NOT MOSSGRID_UPDATE_FEED_PATH MATCHES "^/[A-Za-z0-9._~/-]*$")
        message(FATAL_ERROR "MOSSGRID_UPDATE_FEED_PATH must be an absolute path of plain characters: "
                            "\"${MOSSGRID_UPDATE_FEED_PATH}\"")
    endif()
    set(key "${MOSSGRID_UPDATE_PUBLIC_KEY}")
    if(MOSSGRID_UPDATE_TEST_KEY)
        find_program(MINISIGN minisign REQUIRED)
        set(folder "${PROJECT_BINARY_DIR}/update-test-key")
        set(secret "${folder}/minisign.key")
        set(public "${folder}/minisign.pub")
        if(NOT EXISTS "${secret}" OR NOT EXISTS "${public}")
            file(MAKE_DIRECTORY "${folder}")
            execute_process(COMMAND "${MINISIGN}" -G -W -f -p "${public}" -s "${secret}"
                            INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR "minisign could not make the test key pair in ${folder}")
            endif()
        endif()
        file(STRINGS "${public}" lines)
        list(GET lines 1 key)
        set(MOSSGRID_UPDATE_TEST_SECRET_KEY "${secret}" PARENT_SCOPE)
    endif()
    if(NOT key STREQUAL "" AND NOT key MATCHES "^RW[A-Za-z0-9+/]+=*$")
        message(FATAL_ERROR "MOSSGRID_UPDATE_PUBLIC_KEY is not a minisign public key: \"${key}\"")
    endif()
    set(MOSSGRID_UPDATE_VERIFYING_KEY "${key}" PARENT_SCOPE)
endfunction()
