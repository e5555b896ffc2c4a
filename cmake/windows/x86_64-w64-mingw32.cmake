# 64-bit Windows (x64), tested under wine64.
set(VORNA_MINGW_TRIPLET x86_64-w64-mingw32)
set(VORNA_WINDOWS_ARCH x64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows/run x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
