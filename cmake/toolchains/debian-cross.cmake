# Shared part of the Linux cross toolchains: Debian's cross compiler for QSH_CROSS_TRIPLET, and
# a target root made by scripts/make-sysroot (the target's own C library, C++ run time,
# OpenSSL and GoogleTest, as Debian ships them for that processor). Tests and the tools they
# start run under qemu-user with that root as the place of the target's /lib and /usr.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QSH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QSH_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QSH_CROSS_TRIPLET})

set(QSH_TARGET_ROOT "" CACHE PATH "Target root made by scripts/make-sysroot")
# try_compile projects read this toolchain file again and need the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QSH_TARGET_ROOT)
if(NOT EXISTS "${QSH_TARGET_ROOT}/.packages")
  message(FATAL_ERROR "No target root at '${QSH_TARGET_ROOT}'. Make it with\n"
                      "  scripts/make-sysroot ${QSH_CROSS_DEBIAN_ARCH} ${QSH_TARGET_ROOT}")
endif()

# Libraries, headers and packages from the target root (and the compiler's own), programs
# from this machine.
set(CMAKE_FIND_ROOT_PATH ${QSH_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# What a native Debian compiler searches by itself: the processor's own header folder, where
# OpenSSL keeps its configuration header.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${QSH_TARGET_ROOT}/usr/include/${QSH_CROSS_TRIPLET})

# The target's dynamic loader and libraries are looked up in the root first: the binaries stay
# linked as Debian links them, and iconv finds the target's own gconv modules.
# G_SLICE=always-malloc: qemu-user 7.2 forks with GLib's slice allocator lock as the parent's
# other threads left it; a child that then translates new code (as every child of a test runner
# does on its way to exec) can wait on that lock for ever. malloc's locks survive a fork.
set(CMAKE_CROSSCOMPILING_EMULATOR env G_SLICE=always-malloc ${QSH_CROSS_QEMU} -L ${QSH_TARGET_ROOT})
