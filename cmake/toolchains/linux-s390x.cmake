# Linux on IBM Z, a big-endian processor, with Debian's g++-s390x-linux-gnu; tests run under
# qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QSH_CROSS_TRIPLET s390x-linux-gnu)
set(QSH_CROSS_DEBIAN_ARCH s390x)
set(QSH_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
