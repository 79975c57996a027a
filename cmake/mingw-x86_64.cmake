# Cross-compiles for Windows with Debian's mingw-w64 x86_64 toolchain. Libraries
# are found only in the mingw-w64 tree and only as static archives, so the
# programs carry zlib, libgcc and libstdc++ inside.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest, built in this tree for the tests that Wine
# runs, needs std::mutex, which the win32 model lacks. The updater itself uses
# no C++ threads, and -static keeps winpthread inside the program.
set(CMAKE_C_COMPILER ${KORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# FindZLIB would otherwise pick the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${KORVANE_MINGW_PREFIX}/lib/libz.a CACHE FILEPATH "static zlib of mingw-w64")
