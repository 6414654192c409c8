# quarnel.library, a loadable module of its own, built from src/companion/quarnel_library.cpp:
#   add_quarnel_module(TARGET FOLDER [VERSION])
# puts quarnel.library into FOLDER, reporting VERSION, by default the project's library
# version (TALLY_LIBRARY_VERSION). The tool's own one goes to libs/ beside the executable;
# the tests build older ones. Every module is sealed as the last step of its build
# (seal_quarnel_module).
function(add_quarnel_module target folder)
  set(version ${TALLY_LIBRARY_VERSION})
  if(ARGC GREATER 2)
    set(version ${ARGV2})
  endif()
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/src/companion/quarnel_library.cpp)
  # Built from its one source file: it sees the companion's and the host's headers and
  # the version header, and links none of the tool's libraries.
  target_link_libraries(${target} PRIVATE tally_companion_headers)
  target_compile_definitions(${target} PRIVATE QUARNEL_LIBRARY_VERSION=${version})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "quarnel" SUFFIX ".library"
    LIBRARY_OUTPUT_DIRECTORY ${folder}
    CXX_VISIBILITY_PRESET hidden)
  seal_quarnel_module(${target})
endfunction()

# Appends the seal that the tool verifies before it loads a module (cmake/SealModule.cmake)
# to the module `target`, as the last step of its build.
function(seal_quarnel_module target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -P ${PROJECT_SOURCE_DIR}/cmake/SealModule.cmake
    VERBATIM)
endfunction()
