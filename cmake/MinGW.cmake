# Cross-compiling for Windows with Debian's MinGW-w64 (posix threads model). Included by the
# two toolchain files, which set QSH_MINGW_TRIPLET, QSH_WINE_LOADER and CMAKE_SYSTEM_PROCESSOR
# first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QSH_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QSH_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QSH_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QSH_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Each .exe carries its C and C++ run time and the threads library: it needs no DLL beyond
# those of Windows itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests and tools run under Wine, in a prefix of the build tree (cmake/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run --loader ${QSH_WINE_LOADER}
                                   --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
