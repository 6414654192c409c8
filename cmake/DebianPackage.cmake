# The Debian binary package of make package, built by CPack's DEB generator:
# tally_VERSION-REVISION_ARCH.deb in the build folder (packaging/build.sh makes the
# tarball of the same tree beside it). The package installs below /usr and brings what a
# Debian user expects of one: the man page gzipped, the licence in the machine-readable
# copyright format, the Debian changelog, and lintian's overrides with their reasons.
# Its Depends come from dpkg-shlibdeps, or, for a cross build, from the C library's
# symbol versions that the programs use (cmake/DebianPackageDepends.cmake).
set(TALLY_DEBIAN_REVISION 1)
set(tally_package_data ${PROJECT_SOURCE_DIR}/packaging)
set(tally_package_files ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${tally_package_files})

include(${CMAKE_CURRENT_LIST_DIR}/DebianArchitecture.cmake)
tally_target_architecture(target_triplet debian_arch)

# The changelog's latest entry must be the version being packaged.
file(STRINGS ${tally_package_data}/changelog changelog_head LIMIT_COUNT 1)
set(package_version ${PROJECT_VERSION}-${TALLY_DEBIAN_REVISION})
if(NOT changelog_head MATCHES "^tally \\(${package_version}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for tally "
                      "${package_version}, not: ${changelog_head}")
endif()

# The copyright file, from LICENSE: the machine-readable format, with the licence's
# text as the License paragraph (Debian's short name for this MIT text is Expat).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER' before its text")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" licence_paragraph "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " licence_paragraph " ${licence_paragraph}")
file(WRITE ${tally_package_files}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tally

Files: *
Copyright: ${copyright_holder}
License: Expat
${licence_paragraph}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${tally_package_data}/changelog
             ${tally_package_data}/description)

# gzip -9n, as Debian compresses a package's documentation: no name and no time stamp
# in the header, so the same text gives the same bytes.
function(add_gzipped_file source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
add_gzipped_file(${PROJECT_SOURCE_DIR}/doc/tally.1 ${tally_package_files}/tally.1.gz)
add_gzipped_file(${PROJECT_SOURCE_DIR}/doc/tally.de.1 ${tally_package_files}/tally.de.1.gz)
add_gzipped_file(${tally_package_data}/changelog ${tally_package_files}/changelog.Debian.gz)
add_custom_target(tally_package_files ALL DEPENDS
  ${tally_package_files}/tally.1.gz ${tally_package_files}/tally.de.1.gz
  ${tally_package_files}/changelog.Debian.gz)

# The strip of an install keeps the compilers' version notes in .comment, which lintian
# notes as an unneeded section: gone from the executable and the module.
install(CODE "
  foreach(file ${TALLY_INSTALL_DIR}/tally ${TALLY_INSTALL_DIR}/libs/quarnel.library)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"${CMAKE_OBJCOPY} cannot remove .comment from \${file}\")
    endif()
  endforeach()
")
install(FILES ${tally_package_files}/tally.1.gz DESTINATION share/man/man1)
install(FILES ${tally_package_files}/tally.de.1.gz DESTINATION share/man/de/man1
        RENAME tally.1.gz)
install(FILES ${tally_package_files}/copyright ${tally_package_files}/changelog.Debian.gz
        DESTINATION share/doc/tally)
install(FILES ${tally_package_data}/lintian-overrides
        DESTINATION share/lintian/overrides RENAME tally)

# Only the Debian package: CPack's TGZ generator takes the files in the order the
# file system lists them, which differs between machines.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME tally_${package_version}_${debian_arch})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "count characters, words and lines, with a German report and AmigaDOS patterns")
# The Maintainer, as the changelog's entries sign.
set(CPACK_PACKAGE_CONTACT "The tally developers <tally@example.org>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${TALLY_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_arch})
# Read here: cpack writes the apostrophes of a CPACK_PACKAGE_DESCRIPTION_FILE as XML
# entities (&apos;).
file(READ ${tally_package_data}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the symbols files of the libraries' Debian packages, which this
# machine has for its own architecture only: the cross sysroot's libc6-ARCH-cross has a
# shlibs file alone, which asks for libc6:ARCH of its own full version whatever the
# programs use. A cross package's Depends is computed instead.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_TALLY_ELF_FILES ${PROJECT_BINARY_DIR}/tally ${PROJECT_BINARY_DIR}/libs/quarnel.library)
  set(CPACK_TALLY_READELF ${CMAKE_READELF})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/DebianPackageDepends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
