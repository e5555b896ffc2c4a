# 32-bit Windows (x86), the host's own architecture, tested under wine.
set(VORNA_MINGW_TRIPLET i686-w64-mingw32)
set(VORNA_WINDOWS_ARCH x86)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows/run x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
