# Installation of the manual pages and the Debian package (cpack -G DEB), or on Windows the
# ZIP (cpack -G ZIP). Included at the end of the top-level CMakeLists.txt, after every install()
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
# QSH-86.1 is a symbolic link to QSH-386.1 (one page for both builds); install(FILES) keeps
# it a link.
set(QSH_MAN_PAGES ${QSH_MAN_DIR}/QSH-386.1 ${QSH_MAN_DIR}/QSH-86.1)
if(TARGET CPUKIND)
  list(APPEND QSH_MAN_PAGES ${QSH_MAN_DIR}/CPUKIND.1)
endif()
install(FILES ${QSH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
  "The cipher files carry no integrity check and a wrong key is not detected;"
  "see the SECURITY NOTES in QSH-386(1).")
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
