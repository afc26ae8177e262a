# QSH-86.EXE, the real-mode DOS program: the same source built once more in build-dos/real-mode
# with the toolchain's 16-bit settings (QSH_DOS_REAL), and copied beside QSH-386.EXE; with it
# the tests' real-mode exception probe, FAULT86.EXE.
include(ExternalProject)
ExternalProject_Add(qsh_dos_real_mode
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/real-mode
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DQSH_DOS_REAL=ON
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DQSH_BUILD_TESTS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target QSH-86 fault86
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/QSH-86.EXE <BINARY_DIR>/FAULT86.EXE
                  <BINARY_DIR>/fault86.elf ${CMAKE_BINARY_DIR}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/QSH-86.EXE ${CMAKE_BINARY_DIR}/FAULT86.EXE)
