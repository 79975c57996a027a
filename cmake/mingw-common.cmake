# What both mingw-w64 toolchain files share, once KORVANE_MINGW_PREFIX and the
# compilers are set. Libraries are found only in the mingw-w64 tree and only as
# static archives, so the programs carry zlib, libgcc and libstdc++ inside.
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
