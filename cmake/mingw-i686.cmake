# Toolchain for the Windows build on 32-bit x86 (preset windows-x86).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QSH_MINGW_TRIPLET i686-w64-mingw32)
# Debian's 32-bit Wine (wine32, of the i386 architecture), where the machine has it.
set(QSH_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
