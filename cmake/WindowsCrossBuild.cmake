# The build for Windows from Debian (scripts/build-windows.sh): the test programs run through
# wine in a prefix of the build's own, and GoogleTest is built from Debian's sources with the
# cross compiler.

# Resource scripts (icon, version information) go through the mingw windres.
enable_language(RC)

# The programs and plugins of the Windows Qt, for running the tests beside it.
set(LOADER_WINDOWS_QT_DIR "${QT6_INSTALL_PREFIX}")

# Each test program runs under wine in a prefix of this build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
    ${PROJECT_BINARY_DIR}/wine-prefix
    ${LOADER_WINDOWS_QT_DIR}
)
# Each test program lists its tests when ctest starts, not after it is linked: the build then
# runs none of them under wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

if(LOADER_BUILD_TESTS)
    # The prefix is made while building: making it takes longer (15 to 30 s) than ctest gives
    # a test program to list its tests.
    set(prefix_made ${PROJECT_BINARY_DIR}/wine-prefix.made)
    add_custom_command(OUTPUT ${prefix_made}
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit 0
        COMMAND ${CMAKE_COMMAND} -E touch ${prefix_made}
        COMMENT "Making the wine prefix the test programs run in"
        VERBATIM
    )
    add_custom_target(loader_wine_prefix ALL DEPENDS ${prefix_made})

    set(LOADER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
        "GoogleTest's sources (Debian package googletest), built with the cross compiler")
    include(FetchContent)
    FetchContent_Declare(GTest SOURCE_DIR ${LOADER_GOOGLETEST_SOURCE} OVERRIDE_FIND_PACKAGE)
    set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is not installed with the programs")
    FetchContent_MakeAvailable(GTest)
endif()
