# Toolchain for the Windows build on 32-bit x86 (preset windows-x86).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QSH_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
