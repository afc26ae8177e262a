# Toolchain for the DOS programs (preset dos): this machine's g++ makes freestanding 32-bit code,
# for the i486, which the project's own start-up (src/platform/dos) runs in flat protected mode.
# (CPUKIND, which must run on a 386 to tell it from a 486, is made for the 386.) Nothing of the host's 32-bit libraries is linked (they hold endbr32 and cmov, which an
# i486 and DOSBox lack): every byte of the program is compiled here.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i486)
set(CMAKE_CXX_COMPILER g++)
set(QSH_DOS ON CACHE BOOL "Build the DOS programs" FORCE)
# One thread: DOS has no others.
set(QSH_THREADS OFF CACHE BOOL "Decipher on lane threads" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# QSH_DOS_REAL: the real-mode build (QSH-86.EXE), made by the dos build in a build of its own:
# 16-bit code for the 386 (-m16: 32-bit operations and offsets under operand and address size
# prefixes), run by start16.asm with segment limits raised to 4 GiB ("unreal" real mode).
# In 16-bit code gas gives an absolute address, and the string instructions' implicit ones,
# 16 bits: the real-mode code reaches its data only through registers, position-independent
# as to the data (GOTOFF), the code linked fixed, and copies and fills by call. Arguments in
# registers: the code must fit in its 64 KiB segment.
if(QSH_DOS_REAL)
  set(qsh_dos_mode -m16 -march=i386 -mtune=i386 -fpie -mstringop-strategy=libcall -mregparm=3)
  set(qsh_dos_script dos16.ld)
else()
  set(qsh_dos_mode -m32 -march=i486 -mtune=i486)
  set(qsh_dos_script dos.ld)
endif()

# The host's headers, read as for DOS (__MSDOS__, as DOS compilers define it): the portable code
# takes no Linux path.
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -fno-pic -fno-pie ${qsh_dos_mode} -fcf-protection=none
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
  -U__linux__ -U__gnu_linux__ -Ulinux -U__unix__ -U__unix -Uunix -D__MSDOS__
  # glibc's x86 headers serve both widths; without g++-multilib's links a 32-bit build does
  # not look in their folder.
  -idirafter /usr/include/x86_64-linux-gnu)
# Small over fast: the cipher passes dominate either way.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-Os -g -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "" FORCE)
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT
  ${qsh_dos_mode} -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none
  -Wl,--no-warn-rwx-segments -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos/${qsh_dos_script})
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
