# Install rules and the Debian package: the program, its desktop entry, icons in the hicolor theme,
# AppStream metainfo and the package's documentation. `cmake --install <build> --prefix PREFIX`
# installs them; `cpack` (scripts/package) wraps the same files into a .deb for /usr.
include(GNUInstallDirs)

set(TALV_APP_ID "com.talvenor.app")
set(TALV_PACKAGE_MAINTAINER "Talvenor <packages@talvenor.com>" CACHE STRING "Maintainer named by the Debian package")
set(TALV_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${TALV_PACKAGING_DIR})

install(TARGETS talvenor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web-process module is inside the program (cmake/embed_web_process_module.cmake).

# The entry names the program by its absolute path under the prefix of this very install, which
# cpack and `cmake --install --prefix` only decide at install time.
install(CODE "
  set(TALV_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/${TALV_APP_ID}.desktop.in\")
  set(TALV_DESKTOP_STAGE \"${TALV_PACKAGING_DIR}\")
  set(TALV_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TALV_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")")

# Icons: every hicolor size a desktop asks for, drawn from the logo's SVG by the build; 24 pixels and
# less with the stylesheet that thickens its details, as icons/make-icons draws the tray icon.
find_program(TALV_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TALV_GZIP gzip REQUIRED)
set(TALV_ICON_SVG ${CMAKE_SOURCE_DIR}/icons/logo.svg)
set(TALV_ICON_SMALL_CSS ${CMAKE_SOURCE_DIR}/icons/small.css)
set(TALV_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(TALV_DESKTOP_FILES)
foreach(size IN LISTS TALV_ICON_SIZES)
  set(png ${TALV_PACKAGING_DIR}/icons/${size}/${TALV_APP_ID}.png)
  set(style)
  if(size LESS_EQUAL 24)
    set(style -s ${TALV_ICON_SMALL_CSS})
  endif()
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${TALV_PACKAGING_DIR}/icons/${size}
                     COMMAND ${TALV_RSVG_CONVERT} ${style} -w ${size} -h ${size} ${TALV_ICON_SVG} -o ${png}
                     DEPENDS ${TALV_ICON_SVG} ${TALV_ICON_SMALL_CSS} VERBATIM)
  list(APPEND TALV_DESKTOP_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${TALV_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TALV_APP_ID}.svg)

configure_file(${CMAKE_SOURCE_DIR}/packaging/${TALV_APP_ID}.metainfo.xml.in
               ${TALV_PACKAGING_DIR}/${TALV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${TALV_PACKAGING_DIR}/${TALV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Documentation a Debian package carries: the copyright notice and a compressed changelog.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${TALV_RELEASE_DATE} 00:00:00 UTC"
                OUTPUT_VARIABLE TALV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${TALV_PACKAGING_DIR}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${TALV_PACKAGING_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${TALV_PACKAGING_DIR}/changelog.gz
                   COMMAND ${TALV_GZIP} -9nf -k ${TALV_PACKAGING_DIR}/changelog
                   DEPENDS ${TALV_PACKAGING_DIR}/changelog VERBATIM)
list(APPEND TALV_DESKTOP_FILES ${TALV_PACKAGING_DIR}/changelog.gz)
install(FILES ${TALV_PACKAGING_DIR}/copyright ${TALV_PACKAGING_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, compressed as Debian installs manual pages.
configure_file(${CMAKE_SOURCE_DIR}/packaging/talvenor.1 ${TALV_PACKAGING_DIR}/talvenor.1 @ONLY)
add_custom_command(OUTPUT ${TALV_PACKAGING_DIR}/talvenor.1.gz
                   COMMAND ${TALV_GZIP} -9nf -k ${TALV_PACKAGING_DIR}/talvenor.1
                   DEPENDS ${TALV_PACKAGING_DIR}/talvenor.1 VERBATIM)
list(APPEND TALV_DESKTOP_FILES ${TALV_PACKAGING_DIR}/talvenor.1.gz)
install(FILES ${TALV_PACKAGING_DIR}/talvenor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Built with the program, so an install after building only the program finds every file.
add_custom_target(talv_desktop_files DEPENDS ${TALV_DESKTOP_FILES})
add_dependencies(talvenor talv_desktop_files)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvenor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Talvenor)
set(CPACK_PACKAGE_CONTACT "${TALV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "accounts of many chat platforms in one window, with translation")
# Lines of the extended description stay within 80 columns, as Debian's tools expect.
string(JOIN "\n" TALV_PACKAGE_DESCRIPTION
       "Gathers one operator's accounts on many chat and social web platforms into"
       "one window. Each account runs in an isolated web session with its own"
       "profile, user agent and upstream HTTP or SOCKS5 proxy (through a local relay"
       "when the proxy needs a password); messages are translated inside the"
       "platforms' own pages.")
if(TALV_TEST_BUILD)
  string(APPEND TALV_PACKAGE_DESCRIPTION "\n\nThis is a test build: its service and update addresses can be redirected\n"
         "through the environment. Do not ship it.")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${TALV_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the libraries the binary links (GTK, WebKitGTK, the AppIndicator tray
# library); beyond them the UI's text needs fonts that have it: the Chinese, and the language menus'
# labels in their own scripts. Noto Sans CJK also covers the Latin (Vietnamese too), Cyrillic and
# Hangul ones; the Noto UI faces add Thai and Arabic.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, fonts-noto-ui-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
