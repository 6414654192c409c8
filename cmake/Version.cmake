# The tool's version (project() in the top CMakeLists.txt) and the version of
# quarnel.library (TALLY_LIBRARY_VERSION beside it) as constants of a generated header,
# tally_version.h, for the code and the tests: the target tally_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/tally_version.h.in
               ${PROJECT_BINARY_DIR}/generated/version/tally_version.h @ONLY)
add_library(tally_version INTERFACE)
target_include_directories(tally_version INTERFACE ${PROJECT_BINARY_DIR}/generated/version)
