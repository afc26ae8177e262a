# Toolchain for the Windows build on x86-64 (preset windows).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QSH_MINGW_TRIPLET x86_64-w64-mingw32)
set(QSH_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
