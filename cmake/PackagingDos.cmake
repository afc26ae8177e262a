# The DOS ZIP (cpack in build-dos): QSH-386.EXE, QSH-86.EXE, CPUKIND.EXE, README.TXT and
# FORMAT.TXT at its top, every name 8.3; the texts converted at build time to code page 437
# with CR LF line ends (ToCodePage437.cmake), the build failing on a character the code page
# does not have.
find_program(QSH_ICONV iconv REQUIRED)
find_program(QSH_PERL perl REQUIRED)
set(qsh_text_dir ${CMAKE_BINARY_DIR}/package-text)
# The version, the start value and the contact addresses of this build.
configure_file(${PROJECT_SOURCE_DIR}/docs/DOS/README.TXT ${qsh_text_dir}/README.utf8 @ONLY)
# The cipher file format; its test vectors are files of the sources.
add_custom_command(
  OUTPUT ${qsh_text_dir}/FORMAT.utf8
  COMMAND ${QSH_PERL} ${CMAKE_CURRENT_LIST_DIR}/markdown-to-text --utf8
          ${PROJECT_SOURCE_DIR}/docs/FORMAT.md ${qsh_text_dir}/FORMAT.utf8
          "6. Test vectors=The test vectors and the generator of their plain bytes belong to the tests of the tools and are not part of this package."
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/FORMAT.md ${CMAKE_CURRENT_LIST_DIR}/markdown-to-text
  COMMENT "The cipher file format as plain text"
  VERBATIM)
set(qsh_texts)
foreach(text README FORMAT)
  add_custom_command(
    OUTPUT ${qsh_text_dir}/${text}.TXT
    COMMAND ${CMAKE_COMMAND} -DICONV=${QSH_ICONV} -DIN=${qsh_text_dir}/${text}.utf8
            -DOUT=${qsh_text_dir}/${text}.TXT -P ${CMAKE_CURRENT_LIST_DIR}/ToCodePage437.cmake
    DEPENDS ${qsh_text_dir}/${text}.utf8 ${CMAKE_CURRENT_LIST_DIR}/ToCodePage437.cmake
    COMMENT "${text}.TXT in code page 437")
  list(APPEND qsh_texts ${qsh_text_dir}/${text}.TXT)
endforeach()
add_custom_target(qsh_package_texts ALL DEPENDS ${qsh_texts})
install(FILES ${CMAKE_BINARY_DIR}/QSH-386.EXE ${CMAKE_BINARY_DIR}/QSH-86.EXE ${CMAKE_BINARY_DIR}/CPUKIND.EXE
        ${qsh_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME QuiltShroud)
set(CPACK_PACKAGE_VENDOR "Quilt-Shroud Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
