# 32-bit Windows (x86), the host's own architecture, tested under wine.
set(VORNA_MINGW_TRIPLET i686-w64-mingw32)
set(VORNA_WINDOWS_ARCH x86)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows/run x86)
# Doubles in double precision, as the host's own 32-bit code computes them:
# the x87 default keeps extended precision and rounds twice, so the gain's
# factor could leave the double a rounding away from the specified one.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
