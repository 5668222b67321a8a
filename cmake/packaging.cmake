# Packages made with CPack from the install rules: on Linux a Debian package,
# korvalin_<version>_<arch>.deb; in the 32-bit Windows cross build a zip,
# korvalin-<version>-win32.zip, holding korvalin.dll and a text for the practice's IT staff.
# The version is the project's own, from project().
set(CPACK_PACKAGE_NAME korvalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvalin developers")
set(CPACK_PACKAGE_CONTACT "The Korvalin developers <korvalin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Secure medical messaging plug-in for the mail client of medical practices")
set(CPACK_PACKAGE_DESCRIPTION
  "Korvalin encrypts and decrypts message texts with yearly key files, packs and encrypts\n\
attachment packages, signs texts with the health-professional card, unpacks MIME mails and\n\
decodes HPRIM laboratory reports. This package holds the korvalin command, the Linux plug-in\n\
and the PKCS#11 card library (in /usr/lib/korvalin/).")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build" "/\\\\.git")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME korvalin-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Windows' Notepad wants CR LF line ends.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-install.txt.in
    ${CMAKE_BINARY_DIR}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/INSTALL.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from the binaries themselves (dpkg-shlibdeps); the libraries of our own that
  # they load lie in the package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/platform ${CMAKE_BINARY_DIR}/host)
  # Debian's place for the licence of a package.
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian-copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
    RENAME copyright)
endif()
include(CPack)
