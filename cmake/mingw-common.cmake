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

# Every program's PE header: ASLR (DYNAMIC_BASE, with its relocations), DEP
# (NX_COMPAT), aware of terminal servers (TERMINAL_SERVICE_AWARE: no
# compatibility shims in a remote session) and, on x86_64, ASLR over the
# whole 64-bit address space (HIGH_ENTROPY_VA); tests/windows/check_pe_flags.sh
# reads them. Options of every executable of the tree (link options, not the
# cached flag strings, so that a tree configured before gets them too); flags
# only: two builds of one commit still give the same bytes.
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--dynamicbase,--nxcompat,--tsaware>")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--high-entropy-va>")
endif()
