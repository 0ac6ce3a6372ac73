# The build for Windows from Debian (scripts/build-windows.sh): the test programs run through
# wine, GoogleTest is built from Debian's sources with the cross compiler, and the
# header-only libraries come from the host's /usr/include by name.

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
# The tests are listed when ctest starts, not while building, so that the build needs no wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The benchmark measures the loader against the simulated unit, which is POSIX only.
set(LOADER_BUILD_BENCH OFF)

if(LOADER_BUILD_TESTS)
    set(LOADER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
        "GoogleTest's sources (Debian package googletest), built with the cross compiler")
    include(FetchContent)
    FetchContent_Declare(GTest SOURCE_DIR ${LOADER_GOOGLETEST_SOURCE} OVERRIDE_FIND_PACKAGE)
    set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is not installed with the programs")
    FetchContent_MakeAvailable(GTest)
endif()

# The header-only libraries, each by its own folder: the whole of /usr/include would put the
# host's C library before mingw's.
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder CLI nlohmann)
    if(EXISTS /usr/include/${folder})
        file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
    endif()
endforeach()
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
endif()
