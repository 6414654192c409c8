# GoogleTest built from source for the target, for cross builds: the host's libgtest
# is built for the host's processor. Debian's googletest package brings the source.
set(TALLY_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for the target")
if(NOT EXISTS ${TALLY_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source in ${TALLY_GTEST_SOURCE} to build the tests for "
                      "${CMAKE_SYSTEM_PROCESSOR}: install Debian's googletest package "
                      "(cross/install-tools.sh does), or configure with -DTALLY_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TALLY_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# It names its targets GTest::gtest and GTest::gtest_main, as the installed package does.
# Its code is not ours: included before the project's warnings are set, it builds with its
# own, and they do not stop the build.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
