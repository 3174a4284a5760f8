# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it.
# Only the launcher and its desktop files: the tests, tools and benches are never installed.
include(GNUInstallDirs)

set(ZORBEL_PACKAGE_NAME zorbel-launcher)
set(ZORBEL_APPSTREAM_ID games.zorbel.launcher)
set(ZORBEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ZORBEL_PACKAGE_NAME})
set(ZORBEL_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
# Whatever the packager's umask, the installed tree reads the same for everyone.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS zorbel-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/${ZORBEL_PACKAGE_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES assets/icon_256.png DESTINATION ${ZORBEL_ICON_DIR}/256x256/apps RENAME ${ZORBEL_PACKAGE_NAME}.png)
install(FILES assets/tray_64.png DESTINATION ${ZORBEL_ICON_DIR}/64x64/apps RENAME ${ZORBEL_PACKAGE_NAME}.png)
install(FILES packaging/${ZORBEL_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the change log and the manual page compressed without a time stamp.
set(ZORBEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ZORBEL_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(zorbel_changelog ALL DEPENDS ${ZORBEL_CHANGELOG_GZ})
set(ZORBEL_MANPAGE_GZ ${CMAKE_BINARY_DIR}/packaging/zorbel-launcher.1.gz)
add_custom_command(OUTPUT ${ZORBEL_MANPAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/zorbel-launcher.1 ${CMAKE_BINARY_DIR}/packaging/zorbel-launcher.1
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/zorbel-launcher.1
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/zorbel-launcher.1 VERBATIM)
add_custom_target(zorbel_manpage ALL DEPENDS ${ZORBEL_MANPAGE_GZ})
install(FILES ${ZORBEL_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright assets/LICENSE-Sniglet-OFL.txt assets/LICENSE-symbols.txt ${ZORBEL_CHANGELOG_GZ}
  DESTINATION ${ZORBEL_DOC_DIR})

set(CPACK_PACKAGE_NAME ${ZORBEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorbel Studio")
set(CPACK_PACKAGE_CONTACT "Zorbel Studio <launcher@zorbel.games>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the Zorbel games")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zorbel.games")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Not "games": Debian keeps that section for programs under /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening web pages and folders goes through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
# The long description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zorbel Launcher installs, updates, verifies and starts the studio's six games,
keeps the player's studio account logged in for them, shows each game's
latest patch notes, and installs and starts the ZorbelChat companion app.
Installed from this package, the launcher leaves its own updates to the
package manager.")
include(CPack)
