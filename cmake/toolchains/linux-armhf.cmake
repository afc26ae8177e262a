# Linux on 32-bit Arm (ARMv7, hard float, as Raspberry Pi OS), with Debian's
# g++-arm-linux-gnueabihf; tests run under qemu-arm. size_t is 32 bits here.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QSH_CROSS_TRIPLET arm-linux-gnueabihf)
set(QSH_CROSS_DEBIAN_ARCH armhf)
set(QSH_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# The plain file may hold up to 2^31 - 1 bytes, so its cipher file passes 2 GiB: file offsets
# must be 64 bits, which 32-bit glibc gives only when asked.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
