# Cross-compiles for Windows with Debian's mingw-w64 x86_64 toolchain. The libraries
# and their settings are in mingw-common.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest, built in this tree for the tests that Wine
# runs, needs std::mutex, which the win32 model lacks. The updater itself uses
# no C++ threads, and -static keeps winpthread inside the program.
set(CMAKE_C_COMPILER ${KORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_PREFIX}-g++-posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
