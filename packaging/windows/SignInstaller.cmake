# CPack runs this after making the packages: the installer is signed. The uninstaller that
# the installer writes when it runs stays unsigned.
include(${CMAKE_CURRENT_LIST_DIR}/Authenticode.cmake)

set(installers "${CPACK_PACKAGE_FILES}")
list(FILTER installers INCLUDE REGEX "\\.exe$")
if(installers)
    loader_authenticode_sign("the installer" ${installers})
endif()
