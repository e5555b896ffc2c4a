# A Debian package of the installed tree: `cpack -G DEB` in a build folder
# makes vornahelper_<version>_<arch>.deb, installing under /usr. Its
# dependencies (libsqlite3, RE2, ICU, ...) are read from the binaries by
# dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME vornahelper)
set(CPACK_PACKAGE_VENDOR "Tormel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQLite functions and file tools for a music library")
set(CPACK_PACKAGE_DESCRIPTION
  "SQL functions for SQLite (regexp, migemo, folding, time, a repeat counter)\n\
and a float gain: the VornaHelper shared library and headers, its loadable\n\
SQLite extension, and the vorna command for scanning, loudness and gain.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VornaHelper developers <vornahelper@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file tells packages built against libvornahelper what to depend on.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Headers and the .pc name sqlite3.h and sqlite3.pc; the library itself
# needs only libsqlite3; the romaji generator reads cmigemo-common's dictionary.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqlite3-dev, python3, cmigemo-common")
set(CPACK_STRIP_FILES ON)

# Debian's place for a package's license: /usr/share/doc/vornahelper/copyright,
# our MIT license, then the notices of the code the binaries carry.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VORNA_LICENSE_TEXT)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md VORNA_NOTICES_TEXT)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT
"VornaHelper ${PROJECT_VERSION}: MIT license

${VORNA_LICENSE_TEXT}

${VORNA_NOTICES_TEXT}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vornahelper COMPONENT runtime)
include(CPack)
