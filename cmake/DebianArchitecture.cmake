# The target of the C++ compiler, for a cross build as for a native one: its GNU
# triplet (x86_64-linux-gnu) and its Debian architecture (amd64), which the package's
# name and the version screen of a package build both show.
function(tally_target_architecture triplet_var debian_arch_var)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t ${triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE debian_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR debian_arch STREQUAL "")
    message(FATAL_ERROR "dpkg-architecture (Debian package dpkg-dev) gives no Debian "
                        "architecture for ${triplet}")
  endif()
  set(${triplet_var} "${triplet}" PARENT_SCOPE)
  set(${debian_arch_var} "${debian_arch}" PARENT_SCOPE)
endfunction()
