# The program's version, its installed layout and its two packages.
#
# Version: app.config.json's, unless a release build gives another one
# (-DTAVORINE_VERSION=0.5.0, as scripts/release.sh does). It reaches the
# embedded content (tools/gen_content --version), the native code (the
# generated core/app_identity.h, with the identifier and product name) and
# the packages.
#
# Layout (`cmake --install <build> --prefix <prefix>`):
#   bin/tavorine
#   lib/tavorine/web-extensions/libtavorine-web-extension.so   (the program's module for its web process)
#   share/applications/tavorine.desktop            (Exec = <prefix>/bin/tavorine)
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/tavorine.png
#   share/man/man1/tavorine.1.gz
#   share/doc/tavorine/{copyright,changelog.gz}
#
# Packages (`cpack --config <build>/CPackConfig.cmake`):
#   DEB   tavorine_<version>_amd64.deb under /usr, its library dependencies
#         found by dpkg-shlibdeps, and the CJK font the pages need.
#   STGZ  tavorine-<version>-linux-x86_64.sh, the self-extracting package the
#         self-update runs with --prefix=<install prefix>; it points the desktop
#         entry at the folder it unpacked into.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(TAV_CONFIG_SOURCE ${CMAKE_SOURCE_DIR}/app.config.json)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAV_CONFIG_SOURCE})
file(READ ${TAV_CONFIG_SOURCE} _tav_config)
string(JSON _tav_config_version GET "${_tav_config}" version)
string(JSON TAV_APP_IDENTIFIER GET "${_tav_config}" identifier)
string(JSON TAV_APP_PRODUCT_NAME GET "${_tav_config}" productName)
set(TAVORINE_VERSION "" CACHE STRING
  "Version to build, for a release of another version (empty: app.config.json's)")
set(TAV_VERSION "${_tav_config_version}")
if(TAVORINE_VERSION)
  set(TAV_VERSION "${TAVORINE_VERSION}")
endif()
if(NOT TAV_VERSION MATCHES
   "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "version \"${TAV_VERSION}\" is not a semantic version (e.g. 1.2.3)")
endif()

set(TAVORINE_MAINTAINER "Tavorine <hello@tavorine.app>" CACHE STRING "Maintainer named by the packages")
set(TAV_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# Debian version: a semantic pre-release ("-rc.1") sorts before its release
# only when written with "~".
string(REPLACE "-" "~" TAV_DEBIAN_VERSION "${TAV_VERSION}")

# The Debian changelog of this build (one entry).
string(TIMESTAMP _tav_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_tav_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(CONFIGURE OUTPUT ${_tav_changelog} CONTENT
"tavorine (${TAV_DEBIAN_VERSION}) stable; urgency=medium

  * Release ${TAV_VERSION}.

 -- ${TAVORINE_MAINTAINER}  ${_tav_date}
" @ONLY)
# gzip -9n: maximal compression, no name or time stamp (reproducible).
execute_process(COMMAND gzip -9nc ${_tav_changelog} OUTPUT_FILE ${_tav_changelog}.gz
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/tavorine.1)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/tavorine.1
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/tavorine.1.gz COMMAND_ERROR_IS_FATAL ANY)

function(_tav_install_rules)
  if(NOT TARGET tavorine)
    return()
  endif()
  install(TARGETS tavorine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Found from the program's own place (bin/../lib/tavorine/web-extensions),
  # so the same relative place under every prefix.
  install(TARGETS tavorine_web_extension LIBRARY DESTINATION lib/tavorine/web-extensions)

  # The desktop entry is written at install time, when the prefix is known.
  install(CODE "
    set(TAV_ENTRY_TEMPLATE \"${TAV_PACKAGING_DIR}/tavorine.desktop.in\")
    set(TAV_ENTRY_WORK \"${CMAKE_BINARY_DIR}/packaging/entry\")
    set(TAV_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(TAV_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    include(\"${TAV_PACKAGING_DIR}/install_desktop_entry.cmake\")")

  foreach(_pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET _pair 0 _file)
    list(GET _pair 1 _size)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/${_file}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps RENAME tavorine.png)
  endforeach()

  # The manual page, compressed as Debian wants it.
  install(FILES ${CMAKE_BINARY_DIR}/packaging/tavorine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Debian wants both documents.
  install(FILES ${TAV_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavorine)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tav_install_rules)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR "DEB;STGZ")
set(CPACK_PACKAGE_NAME "tavorine")
set(CPACK_PACKAGE_VENDOR "Tavorine")
set(CPACK_PACKAGE_VERSION "${TAV_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TAVORINE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tavorine.app")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "minimal 3D desktop companion pet")
set(CPACK_PACKAGE_DESCRIPTION
"A small 3D pet (a cat, a spider, a frog or a capybara) sits at a miniature
desk in a transparent, always-on-top window and mirrors what you do anywhere
on the desktop: it strikes the keys you type, clicks its mouse when you click
and follows the cursor with its eyes. It also keeps a Pomodoro focus timer and
rest and water reminders, with synthesized key and mouse sounds.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "tavorine-${TAV_VERSION}-linux-x86_64")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${TAV_DEBIAN_VERSION}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVORINE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every text of the program is Chinese.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_STGZ_HEADER_FILE ${TAV_PACKAGING_DIR}/stgz_header.sh.in)
# The DEB lives under /usr; the STGZ is unpacked wherever it is told.
set(CPACK_PROJECT_CONFIG_FILE ${TAV_PACKAGING_DIR}/cpack_generators.cmake)
include(CPack)
