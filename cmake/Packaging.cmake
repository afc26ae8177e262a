# Installation of the manual pages and the documentation, and the Debian package
# (cpack -G DEB), or on Windows the ZIP (cpack -G ZIP). Included at the end of the top-level CMakeLists.txt, after every install()
# rule of the executables, so that it can see which tools this build has.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
  return()
endif()
if(QSH_DOS)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDos.cmake)
  return()
endif()
include(GNUInstallDirs)

set(QSH_MAN_DIR ${PROJECT_SOURCE_DIR}/docs/man)
set(QSH_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quiltshroud)
set(qsh_package_dir ${CMAKE_BINARY_DIR}/package)
find_program(QSH_GZIP gzip REQUIRED)

# The manual pages and the changelog go compressed with gzip -9n, as Debian wants them.
set(qsh_pages QSH-386)
if(TARGET CPUKIND)
  list(APPEND qsh_pages CPUKIND)
endif()
set(qsh_compressed)
foreach(file IN LISTS qsh_pages)
  list(APPEND qsh_compressed ${QSH_MAN_DIR}/${file}.1=${qsh_package_dir}/${file}.1.gz)
endforeach()
list(APPEND qsh_compressed ${CMAKE_CURRENT_LIST_DIR}/debian/changelog=${qsh_package_dir}/changelog.gz)
set(qsh_package_files)
foreach(pair IN LISTS qsh_compressed)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 in)
  list(GET pair 1 out)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qsh_package_dir}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${QSH_GZIP} -DIN=${in} -DOUT=${out}
            -P ${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake
    DEPENDS ${in} ${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake
    COMMENT "Compressing ${in}")
  list(APPEND qsh_package_files ${out})
endforeach()
add_custom_target(qsh_package_files ALL DEPENDS ${qsh_package_files})
# QSH-86's page is the page of both builds under its second name: a link, which install(FILES)
# keeps a link.
file(MAKE_DIRECTORY ${qsh_package_dir})
file(CREATE_LINK QSH-386.1.gz ${qsh_package_dir}/QSH-86.1.gz SYMBOLIC)
list(TRANSFORM qsh_pages APPEND .1.gz OUTPUT_VARIABLE qsh_page_files)
list(TRANSFORM qsh_page_files PREPEND ${qsh_package_dir}/)
install(FILES ${qsh_page_files} ${qsh_package_dir}/QSH-86.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file in Debian's machine-readable form, its licence text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qsh_license)
string(REGEX REPLACE "^.*\n(Permission is hereby)" "\\1" qsh_license "${qsh_license}")
string(REGEX REPLACE "\n+$" "" qsh_license "${qsh_license}")
string(REPLACE "\n\n" "\n.\n" qsh_license "${qsh_license}")
string(REPLACE "\n" "\n " qsh_license "${qsh_license}")
file(WRITE ${qsh_package_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quilt-Shroud
Upstream-Contact: Quilt-Shroud Project <${QSH_CONTACT_1}>

Files: *
Copyright: 2026 the Quilt-Shroud Project
License: Expat
 ${qsh_license}
")
install(FILES ${qsh_package_dir}/copyright ${qsh_package_dir}/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/FORMAT.md
        DESTINATION ${QSH_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quiltshroud)
set(CPACK_PACKAGE_VENDOR "Quilt-Shroud Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quilt-Shroud Project <${QSH_CONTACT_1}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption tool with a Blowfish variant in CBC mode")
# Debian wants description lines of at most 80 characters; CPack does not wrap them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quilt-Shroud enciphers one file into a cipher file, or deciphers it back,"
  "with a key given on the command line. It comes in two builds, QSH-386 and"
  "QSH-86, that write and read the same cipher files and differ in how they"
  "name files. The package also holds CPUKIND, which reports the class of x86"
  "processor it runs on."
  "."
  "The cipher files carry no integrity check; see the SECURITY NOTES in"
  "QSH-386(1).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(QSH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QSH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What dpkg-shlibdeps derives on Debian 12 for g++ 12 builds.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)")
endif()

include(CPack)
