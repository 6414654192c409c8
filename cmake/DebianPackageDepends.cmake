# Read by cpack for a cross build's package (CPACK_PROJECT_CONFIG_FILE): its Depends,
# computed from the programs themselves, since dpkg-shlibdeps has no symbols files for
# the target here. They may need only libraries of the C library's package, libc6, and
# of it the newest symbol version that they use: libc6 (>= 2.34) for GLIBC_2.34.
set(libc_floor "")
foreach(elf_file IN LISTS CPACK_TALLY_ELF_FILES)
  execute_process(COMMAND ${CPACK_TALLY_READELF} --wide --dynamic --version-info ${elf_file}
                  OUTPUT_VARIABLE elf_info RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_TALLY_READELF} cannot read ${elf_file}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed_entries "${elf_info}")
  foreach(entry IN LISTS needed_entries)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" soname "${entry}")
    if(NOT soname MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux-[a-z0-9_-]+\\.so\\.[0-9]+|ld\\.so\\.1)$")
      message(FATAL_ERROR "${elf_file} needs ${soname}, which the C library's package does "
                          "not bring: its Debian package is not known for Depends")
    endif()
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf_info}")
  foreach(version IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" version "${version}")
    if(libc_floor STREQUAL "" OR version VERSION_GREATER libc_floor)
      set(libc_floor ${version})
    endif()
  endforeach()
endforeach()
if(libc_floor STREQUAL "")
  message(FATAL_ERROR "no symbol version of the C library found in ${CPACK_TALLY_ELF_FILES}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${libc_floor})")
