# cmake --install into a fresh prefix, then the installed program answers --version.
# Run by ctest: cmake -DBUILD=... -DPREFIX=... -DVERSION=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
execute_process(COMMAND "${PREFIX}/bin/orvalis" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "orvalis ${VERSION}\n")
  message(FATAL_ERROR "installed orvalis --version: status ${rc}, output '${out}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
