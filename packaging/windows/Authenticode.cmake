# Signing with Authenticode through osslsigncode, run by CPack (SignStagedPrograms.cmake,
# SignInstaller.cmake). The certificate comes from the environment at packaging time, so that
# it is never written into the build's cache:
#   LOADER_SIGN_PKCS12          the PKCS#12 file with the key and its certificate chain
#   LOADER_SIGN_PASSWORD        its password (may be unset for a file without one)
#   LOADER_SIGN_TIMESTAMP_URL   an RFC 3161 timestamp server (optional), so that signatures
#                               stay valid after the certificate expires
# Without LOADER_SIGN_PKCS12 nothing is signed, and each step says so.

set(loader_sign_pkcs12 "$ENV{LOADER_SIGN_PKCS12}")

# Signs each of `files` in place, or says that `what` stays unsigned when no certificate is
# given. Any failure to sign fails the packaging.
function(loader_authenticode_sign what)
    if(NOT loader_sign_pkcs12)
        message(WARNING "Not signed: ${what}. LOADER_SIGN_PKCS12 names no certificate, so "
                        "this build is unsigned.")
        return()
    endif()
    if(NOT EXISTS "${loader_sign_pkcs12}" OR IS_DIRECTORY "${loader_sign_pkcs12}")
        message(FATAL_ERROR "LOADER_SIGN_PKCS12: no such file: ${loader_sign_pkcs12}")
    endif()
    find_program(osslsigncode osslsigncode)
    if(NOT osslsigncode)
        message(FATAL_ERROR "osslsigncode is missing (Debian package osslsigncode): cannot sign")
    endif()
    set(timestamp "")
    if(DEFINED ENV{LOADER_SIGN_TIMESTAMP_URL} AND NOT "$ENV{LOADER_SIGN_TIMESTAMP_URL}" STREQUAL "")
        set(timestamp -ts "$ENV{LOADER_SIGN_TIMESTAMP_URL}")
    endif()
    # The password goes through a file in a folder only this user can enter, not the command
    # line, which every user of the machine can read.
    string(RANDOM LENGTH 12 private_name)
    set(private "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/signing-${private_name}")
    file(MAKE_DIRECTORY "${private}")
    file(CHMOD "${private}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    file(WRITE "${private}/password" "$ENV{LOADER_SIGN_PASSWORD}")
    foreach(file IN LISTS ARGN)
        if(NOT EXISTS "${file}")
            file(REMOVE_RECURSE "${private}")
            message(FATAL_ERROR "Nothing to sign at ${file}")
        endif()
        set(signed "${file}.signed")
        file(REMOVE "${signed}")
        execute_process(
            COMMAND "${osslsigncode}" sign -pkcs12 "${loader_sign_pkcs12}"
                    -readpass "${private}/password" -h sha256
                    -n "${CPACK_NSIS_DISPLAY_NAME}" ${timestamp}
                    -in "${file}" -out "${signed}"
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT status EQUAL 0)
            file(REMOVE_RECURSE "${private}")
            file(REMOVE "${signed}")
            message(FATAL_ERROR "Signing ${file} failed: ${output}")
        endif()
        file(RENAME "${signed}" "${file}")
        message(STATUS "Signed ${file}")
    endforeach()
    file(REMOVE_RECURSE "${private}")
endfunction()
