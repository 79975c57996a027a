# Cross-compiles for Windows with Debian's mingw-w64 i686 toolchain. The libraries
# and their settings are in mingw-common.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KORVANE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_PREFIX}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
