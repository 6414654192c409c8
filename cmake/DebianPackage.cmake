# The Debian binary package of make package, built by CPack's DEB generator, and a
# tarball of the same tree for other systems: tally_VERSION-REVISION_ARCH.deb and .tar.gz
# in the build folder. The package installs below /usr and brings what a Debian user
# expects of one: the man page gzipped, the licence in the machine-readable copyright
# format, the Debian changelog, and lintian's overrides with their reasons. Its Depends
# come from dpkg-shlibdeps, or, for a cross build, from the C library's symbol versions
# that the programs use (cmake/DebianPackageDepends.cmake).
set(TALLY_DEBIAN_REVISION 1)
set(tally_package_data ${PROJECT_SOURCE_DIR}/packaging)
set(tally_package_files ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${tally_package_files})

# The Debian architecture of the compiler's target, for a cross build as for a native one.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-architecture -t ${target_triplet} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE debian_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR debian_arch STREQUAL "")
  message(FATAL_ERROR "dpkg-architecture (Debian package dpkg-dev) gives no Debian "
                      "architecture for ${target_triplet}")
endif()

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

install(FILES ${tally_package_files}/tally.1.gz DESTINATION share/man/man1)
install(FILES ${tally_package_files}/tally.de.1.gz DESTINATION share/man/de/man1
        RENAME tally.1.gz)
install(FILES ${tally_package_files}/copyright ${tally_package_files}/changelog.Debian.gz
        DESTINATION share/doc/tally)
install(FILES ${tally_package_data}/lintian-overrides
        DESTINATION share/lintian/overrides RENAME tally)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME tally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME tally_${package_version}_${debian_arch})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "count characters, words and lines, with a German report and AmigaDOS patterns")
# The Maintainer, as the changelog's entries sign.
set(CPACK_PACKAGE_CONTACT "The tally developers <tally@example.org>")
set(CPACK_STRIP_FILES ON)
# Every folder of the package 0755, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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
