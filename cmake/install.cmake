# Installing the library the way a C library is installed on Linux:
#
#   <prefix>/include/vornahelper/host/*.h, ext/vornahelper.h   headers
#   <prefix>/<libdir>/libvornahelper.so.<version> (+ soname link, dev link);
#                    <libdir> is lib/<multiarch> under /usr on Debian (GNUInstallDirs)
#   <prefix>/<libdir>/libvornahelper_files.so.<version> (+ links) the file side;
#   <prefix>/include/vornahelper/host/music_files.h, ext/vornahelper_files.h
#   <prefix>/<libdir>/sqlite3/vornahelper.so                    loadable extension
#   <prefix>/<libdir>/cmake/VornaHelper/                         find_package files
#   <prefix>/<libdir>/pkgconfig/vornahelper.pc, vornahelper-files.pc
#   <prefix>/bin/vorna                                           the CLI
#   <prefix>/share/man/man1/vorna.1                              its man page
#   <prefix>/lib/python3/dist-packages/vornahelper.py            ctypes binding,
#                                           only with -DVORNA_INSTALL_PYTHON=ON
#
# A consumer writes find_package(VornaHelper REQUIRED) and links
# VornaHelper::vornahelper, or asks pkg-config for vornahelper. Both bring
# the include directory that makes "host/vorna_helper.h" and
# "ext/vornahelper.h" resolve, and libsqlite3: the connection handed to the
# library must come from the SQLite it is linked to. The file side is
# VornaHelper::files, or vornahelper-files ("host/music_files.h",
# "ext/vornahelper_files.h").
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vornahelper)
set(VORNA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VornaHelper)
set(VORNA_INSTALL_EXTENSIONDIR ${CMAKE_INSTALL_LIBDIR}/sqlite3)
set(VORNA_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python binding goes, relative to the prefix (Debian's python3 reads /usr/lib/python3/dist-packages)")

# The soname carries the major version only: 0.x releases may change the
# ABI between minor versions, and say so by bumping it then.
set_target_properties(vornahelper PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME vornahelper)
target_include_directories(vornahelper INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
  $<INSTALL_INTERFACE:${VORNA_INSTALL_INCLUDEDIR}>)
target_link_libraries(vornahelper INTERFACE $<INSTALL_INTERFACE:SQLite::SQLite3>)
set_target_properties(vornahelper_ext PROPERTIES EXPORT_NAME extension)
# The installed names work inside this tree too (add_subdirectory users).
add_library(VornaHelper::vornahelper ALIAS vornahelper)
add_library(VornaHelper::extension ALIAS vornahelper_ext)

install(FILES
    ${PROJECT_SOURCE_DIR}/host/vorna_helper.h
    ${PROJECT_SOURCE_DIR}/host/delegate.h
    ${PROJECT_SOURCE_DIR}/host/exceptions.h
    ${PROJECT_SOURCE_DIR}/host/int32_array.h
    ${PROJECT_SOURCE_DIR}/host/int_ptr.h
    ${PROJECT_SOURCE_DIR}/host/marshal.h
    ${PROJECT_SOURCE_DIR}/host/host_math.h
  DESTINATION ${VORNA_INSTALL_INCLUDEDIR}/host COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/ext/vornahelper.h
    ${PROJECT_BINARY_DIR}/generated/ext/vornahelper_version.h
  DESTINATION ${VORNA_INSTALL_INCLUDEDIR}/ext COMPONENT dev)

install(TARGETS vornahelper EXPORT VornaHelperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS vornahelper_ext EXPORT VornaHelperTargets
  LIBRARY DESTINATION ${VORNA_INSTALL_EXTENSIONDIR} COMPONENT runtime)
# The CLI finds the library it was installed with, wherever the prefix is;
# in a folder the loader searches anyway (/usr/lib/<multiarch>, as the DEB
# installs) it carries no search path at all. Its build-tree path is
# relative to itself too, so no trace of the checkout's path (not even its
# length, in the string table) is left in the installed binary.
if(TARGET vorna)
  set_target_properties(vorna PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
  if(NOT "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH VORNA_BIN_TO_LIB ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
      ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(vorna PROPERTIES INSTALL_RPATH "$ORIGIN/${VORNA_BIN_TO_LIB}")
  endif()
  install(TARGETS vorna RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_BINARY_DIR}/vorna.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT runtime)
endif()

# The file side (ext/CMakeLists.txt): its library beside libvornahelper,
# and its two headers; VornaHelper::files in the CMake package and
# vornahelper-files in pkg-config.
if(TARGET vornahelper_files)
  set_target_properties(vornahelper_files PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} BUILD_RPATH_USE_ORIGIN ON
    EXPORT_NAME files)
  target_include_directories(vornahelper_files INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${VORNA_INSTALL_INCLUDEDIR}>)
  add_library(VornaHelper::files ALIAS vornahelper_files)
  install(TARGETS vornahelper_files EXPORT VornaHelperTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)

  install(FILES ${PROJECT_SOURCE_DIR}/host/music_files.h
    DESTINATION ${VORNA_INSTALL_INCLUDEDIR}/host COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/ext/vornahelper_files.h
    DESTINATION ${VORNA_INSTALL_INCLUDEDIR}/ext COMPONENT dev)
endif()

install(EXPORT VornaHelperTargets NAMESPACE VornaHelper::
  DESTINATION ${VORNA_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VornaHelperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VornaHelperConfig.cmake
  INSTALL_DESTINATION ${VORNA_INSTALL_CMAKEDIR})
# Same major version, at least the requested one: 0.x minors are not
# promised compatible, so a 0.1 request is not met by 0.2.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/VornaHelperConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VornaHelperConfig.cmake
    ${PROJECT_BINARY_DIR}/VornaHelperConfigVersion.cmake
  DESTINATION ${VORNA_INSTALL_CMAKEDIR} COMPONENT dev)

# The .pc file finds its prefix from its own folder, so it stays right when
# the prefix is chosen at install time (cmake --install --prefix, CPack).
file(RELATIVE_PATH VORNA_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VORNA_PC_TO_PREFIX "${VORNA_PC_TO_PREFIX}")
set(VORNA_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(VORNA_PC_INCLUDEDIR ${VORNA_INSTALL_INCLUDEDIR})
set(VORNA_PC_EXTENSIONDIR ${VORNA_INSTALL_EXTENSIONDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/vornahelper.pc.in
  ${PROJECT_BINARY_DIR}/vornahelper.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vornahelper.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
if(TARGET vornahelper_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vornahelper-files.pc.in
    ${PROJECT_BINARY_DIR}/vornahelper-files.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vornahelper-files.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

# The Python binding is the wheel's (scripts/package). Installed only on
# request, into VORNA_INSTALL_PYTHONDIR, which is where Debian's python3
# looks only under the /usr prefix; it finds the installed extension
# relative to itself, so the same file works under any prefix.
option(VORNA_INSTALL_PYTHON "Install the Python binding into VORNA_INSTALL_PYTHONDIR" OFF)
if(VORNA_INSTALL_PYTHON)
  file(RELATIVE_PATH VORNA_PY_TO_EXTENSION
    ${CMAKE_INSTALL_PREFIX}/${VORNA_INSTALL_PYTHONDIR}
    ${CMAKE_INSTALL_PREFIX}/${VORNA_INSTALL_EXTENSIONDIR}/vornahelper.so)
  file(READ ${PROJECT_SOURCE_DIR}/bindings/python/vornahelper.py VORNA_PY_SOURCE)
  string(REPLACE "_INSTALLED_EXTENSION = None"
    "_INSTALLED_EXTENSION = \"${VORNA_PY_TO_EXTENSION}\""
    VORNA_PY_SOURCE "${VORNA_PY_SOURCE}")
  string(REPLACE "__version__ = \"0+unknown\"" "__version__ = \"${PROJECT_VERSION}\""
    VORNA_PY_SOURCE "${VORNA_PY_SOURCE}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python/vornahelper.py CONTENT "${VORNA_PY_SOURCE}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/bindings/python/vornahelper.py)
  install(FILES ${PROJECT_BINARY_DIR}/python/vornahelper.py
    DESTINATION ${VORNA_INSTALL_PYTHONDIR} COMPONENT runtime)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vornahelper COMPONENT runtime)
# Where README's link to the contracts points.
install(FILES ${PROJECT_SOURCE_DIR}/docs/contracts.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vornahelper/docs COMPONENT runtime)
