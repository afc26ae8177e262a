# The Windows ZIP (cpack -G ZIP): the three programs, a README for Windows users, the manual
# pages and the format description as text, in one folder QuiltShroud-<version>-<arch>. The
# manual texts are the pages' Windows sections; every text is plain ASCII with CR LF line
# ends (see ManToText.cmake and markdown-to-text).
find_program(QSH_GROFF groff REQUIRED)
set(QSH_MAN_DIR ${PROJECT_SOURCE_DIR}/docs/man)
set(qsh_text_dir ${CMAKE_BINARY_DIR}/package-text)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QSH_PACKAGE_SYSTEM win64)
else()
  set(QSH_PACKAGE_SYSTEM win32)
endif()
set(qsh_texts)
# QSH-86.1 is the page of both builds under its second name: it gets a text of its own.
foreach(page QSH-386 QSH-86 CPUKIND)
  set(text ${qsh_text_dir}/${page}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qsh_text_dir}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${QSH_GROFF} -DIN=${QSH_MAN_DIR}/${page}.1 -DOUT=${text}
            -P ${CMAKE_CURRENT_LIST_DIR}/ManToText.cmake
    DEPENDS ${QSH_MAN_DIR}/${page}.1 ${CMAKE_CURRENT_LIST_DIR}/ManToText.cmake
    COMMENT "Manual page ${page}, its Windows sections, as plain text")
  list(APPEND qsh_texts ${text})
endforeach()
# The format description as a text; its test vectors are files of the sources.
find_program(QSH_PERL perl REQUIRED)
set(format ${qsh_text_dir}/FORMAT.txt)
add_custom_command(
  OUTPUT ${format}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qsh_text_dir}
  COMMAND ${QSH_PERL} ${CMAKE_CURRENT_LIST_DIR}/markdown-to-text ${PROJECT_SOURCE_DIR}/docs/FORMAT.md
          ${format}
          "6. Test vectors=The test vectors and the generator of their plain bytes belong to the tests of the tools and are not part of this package."
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/FORMAT.md ${CMAKE_CURRENT_LIST_DIR}/markdown-to-text
  COMMENT "The cipher file format as plain text"
  VERBATIM)
list(APPEND qsh_texts ${format})
# The version, the start value and the contact addresses of this build.
set(readme ${qsh_text_dir}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/docs/README-Windows.txt ${readme} @ONLY NEWLINE_STYLE CRLF)
add_custom_target(qsh_package_texts ALL DEPENDS ${qsh_texts})
install(FILES ${qsh_texts} ${readme} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME QuiltShroud)
set(CPACK_PACKAGE_VENDOR "Quilt-Shroud Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME ${QSH_PACKAGE_SYSTEM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
