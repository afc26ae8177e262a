# The DOS ZIP (cpack in build-dos): QSH-386.EXE, QSH-86.EXE, CPUKIND.EXE and README.TXT at its top, every name
# 8.3, the text in code page 437 (plain ASCII) with CR LF line ends.
set(readme ${CMAKE_BINARY_DIR}/package-text/README.TXT)
configure_file(${PROJECT_SOURCE_DIR}/docs/DOS/README.TXT ${readme} @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/QSH-386.EXE ${CMAKE_BINARY_DIR}/QSH-86.EXE ${CMAKE_BINARY_DIR}/CPUKIND.EXE ${readme}
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME QuiltShroud)
set(CPACK_PACKAGE_VENDOR "Quilt-Shroud Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
