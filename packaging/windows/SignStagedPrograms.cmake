# CPack runs this after staging the files of a package and before packing them: the
# programs are signed here, after CPack has stripped them, so that the installer and the zip
# hold the signed programs.
include(${CMAKE_CURRENT_LIST_DIR}/Authenticode.cmake)

set(programs "")
foreach(program IN LISTS CPACK_LOADER_SIGNED_PROGRAMS)
    list(APPEND programs "${CPACK_TEMPORARY_DIRECTORY}/${program}")
endforeach()
loader_authenticode_sign("the programs in the ${CPACK_GENERATOR} package" ${programs})
