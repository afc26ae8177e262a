# Linux on 64-bit Arm, with Debian's g++-aarch64-linux-gnu; tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QSH_CROSS_TRIPLET aarch64-linux-gnu)
set(QSH_CROSS_DEBIAN_ARCH arm64)
set(QSH_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
