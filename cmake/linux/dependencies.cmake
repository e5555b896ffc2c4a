# RE2 and libmigemo on Linux: static, position-independent builds from
# Debian's source packages (scripts/build-deps), never the system's shared
# ones, so the tests run the very code the shipped module carries (our
# cmigemo patches included) and the module needs nothing of them at run
# time. The prefix is built at configure time when it is missing or stale
# (a patch changed); the presets share build-deps/linux-x64, but tsan has
# its own (linux-x64-tsan) and a build with a toolchain file gets
# build-deps/<its name>.
#
# Targets, under the names the Windows build gives them too:
#   PkgConfig::RE2   RE2 (re2::re2, static)
#   Vorna::migemo    libmigemo (static) and migemo.h
# A toolchain file (a cross or older target) gets a prefix of its own.
if(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(_vorna_toolchain "${CMAKE_TOOLCHAIN_FILE}" NAME_WE)
  set(_vorna_deps_default "${PROJECT_SOURCE_DIR}/build-deps/${_vorna_toolchain}")
elseif(VORNA_TSAN)
  set(_vorna_deps_default "${PROJECT_SOURCE_DIR}/build-deps/linux-x64-tsan")
else()
  set(_vorna_deps_default "${PROJECT_SOURCE_DIR}/build-deps/linux-x64")
endif()
# ThreadSanitizer sees only what is compiled for it: RE2's atomics and
# memory untracked, a lazily built DFA read on another thread looks like a
# race. So the tsan preset builds both libraries with -fsanitize=thread.
set(_vorna_deps_env)
if(VORNA_TSAN)
  set(_vorna_deps_env VORNA_DEPS_SANITIZE=thread)
endif()
set(VORNA_DEPS "${_vorna_deps_default}"
    CACHE PATH "Prefix holding the static RE2 and libmigemo (made by scripts/build-deps)")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${_vorna_deps_env}
          ${PROJECT_SOURCE_DIR}/scripts/build-deps ${VORNA_DEPS} ${CMAKE_TOOLCHAIN_FILE}
  RESULT_VARIABLE _vorna_deps_result)
if(NOT _vorna_deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/build-deps ${VORNA_DEPS} failed")
endif()
# A new or changed patch builds the prefix again at the next build.
file(GLOB _vorna_patches ${PROJECT_SOURCE_DIR}/patches/*/*.patch)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VORNA_DEPS}/.complete ${_vorna_patches} ${PROJECT_SOURCE_DIR}/patches)

find_package(Threads REQUIRED)
find_package(re2 CONFIG REQUIRED PATHS ${VORNA_DEPS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)

find_library(VORNA_MIGEMO_LIBRARY migemo PATHS ${VORNA_DEPS}/lib
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(Vorna::migemo STATIC IMPORTED)
set_target_properties(Vorna::migemo PROPERTIES
  IMPORTED_LOCATION ${VORNA_MIGEMO_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${VORNA_DEPS}/include)
