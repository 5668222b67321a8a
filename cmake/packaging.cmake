# Packages made with CPack from the install rules: on Linux a Debian package,
# korvalin_<version>_<arch>.deb; in the 32-bit Windows cross build a zip,
# korvalin-<version>-win32.zip, holding korvalin.dll and a text for the practice's IT staff.
# The version is the project's own, from project().
#
# Both are reproducible: two checkouts of one commit, built in different folders, give the same
# bytes. Every date a package carries (file times, the changelog's and the manual page's) is the
# source date: SOURCE_DATE_EPOCH when it is set, else the time of the checkout's last commit.
set(CPACK_PACKAGE_NAME korvalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvalin developers")
# Whoever distributes the package puts their own address here; the default is the project's
# placeholder (a reserved domain, so that no one's mail is ever sent to a stranger).
set(KORVALIN_MAINTAINER "Korvalin maintainers <maintainers@korvalin.example>" CACHE STRING
  "The Maintainer of the Debian package and of its changelog entry")
set(CPACK_PACKAGE_CONTACT "${KORVALIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Secure medical messaging plug-in for the mail client of medical practices")
# Debian wants the lines of a description within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Korvalin encrypts and decrypts message texts with yearly key files, packs and\n\
encrypts attachment packages, signs texts with the health-professional card,\n\
unpacks MIME mails and decodes HPRIM laboratory reports. This package holds the\n\
korvalin command, the Linux plug-in and the PKCS#11 card library (in\n\
/usr/lib/korvalin/).")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build" "/\\\\.git")

# The source date, in seconds since 1970.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KORVALIN_SOURCE_DATE $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE KORVALIN_SOURCE_DATE
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT KORVALIN_SOURCE_DATE MATCHES "^[0-9]+$")
    # A tree without its history: the time of the file that holds the version.
    file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt KORVALIN_SOURCE_DATE "%s" UTC)
  endif()
endif()
# Read by the generators at packaging time, and by every file time of the staged tree (below).
set(CPACK_KORVALIN_SOURCE_DATE ${KORVALIN_SOURCE_DATE})
configure_file(${CMAKE_SOURCE_DIR}/cmake/package-config.cmake.in
  ${CMAKE_BINARY_DIR}/korvalin-package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/korvalin-package-config.cmake)
# The staged files' times, which the archives record, are the source date.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-times.cmake)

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
  # The dependencies come from the binaries themselves (dpkg-shlibdeps, run by the package
  # configuration above). Not CPack's own shlibdeps run: that one also writes maintainer scripts
  # that call ldconfig for any library under /usr/lib, and these are private to the package
  # (in /usr/lib/korvalin/, outside the loader's paths), so the package has no maintainer script.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(KORVALIN_DEB_BINARIES $<TARGET_FILE:korvalin> $<TARGET_FILE:korvalin_plugin>
    $<TARGET_FILE:korvalin_drawing> $<TARGET_FILE:korvalin_pkcs11_card>)
  set(KORVALIN_DEB_PRIVATE_DIRS $<TARGET_FILE_DIR:korvalin_drawing>
    $<TARGET_FILE_DIR:korvalin_plugin>)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/korvalin-deb-binaries.cmake CONTENT
    "set(KORVALIN_DEB_BINARIES \"${KORVALIN_DEB_BINARIES}\")\nset(KORVALIN_DEB_PRIVATE_DIRS \"${KORVALIN_DEB_PRIVATE_DIRS}\")\n")

  # Debian's place for the licence of a package, in its machine-readable form.
  set(ENV_SAVED "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${KORVALIN_SOURCE_DATE})
  string(TIMESTAMP KORVALIN_SOURCE_YEAR "%Y" UTC)
  # The changelog's date, in the form Debian's changelogs use (RFC 5322).
  string(TIMESTAMP KORVALIN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${ENV_SAVED}")
  if(ENV_SAVED STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian-copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The changelog of a native package, and the manual page made from the command's help; both
  # gzip -9n (no name or time in the gzip header).
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian-changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  find_program(KORVALIN_HELP2MAN help2man)
  if(NOT KORVALIN_HELP2MAN)
    message(FATAL_ERROR "help2man is needed for the manual page (Debian: apt install help2man)")
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/korvalin.1.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KORVALIN_SOURCE_DATE}
      bash ${CMAKE_SOURCE_DIR}/tools/manpage.sh $<TARGET_FILE:korvalin> ${CMAKE_BINARY_DIR}/korvalin.1.gz
    DEPENDS korvalin ${CMAKE_SOURCE_DIR}/tools/manpage.sh VERBATIM)
  add_custom_target(korvalin_documents ALL
    DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/korvalin.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_BINARY_DIR}/korvalin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
include(CPack)
