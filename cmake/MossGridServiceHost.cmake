# The service host becomes the home address "https://<host>/": refuse at configuration time
# anything that could not make that address, rather than failing at run time.
function(mossgrid_validate_service_host host)
    set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
    if(host STREQUAL "")
        message(FATAL_ERROR "MOSSGRID_SERVICE_HOST is empty: give the service's host name, e.g. app.mossgrid.fr")
    endif()
    if(NOT host MATCHES "^${label}(\\.${label})*$")
        message(FATAL_ERROR
            "MOSSGRID_SERVICE_HOST='${host}' does not make a valid home address https://${host}/ : "
            "give a lower-case host name only (letters, digits, hyphens and dots; no scheme, port, path or upper case)")
    endif()
    string(LENGTH "${host}" length)
    if(length GREATER 253)
        message(FATAL_ERROR "MOSSGRID_SERVICE_HOST is longer than 253 characters")
    endif()
endfunction()
