# Installation and the Debian packages (cpack -G DEB, or scripts/package.sh):
#   quorin          the headless server, its shared files, manual pages and
#                   the systemd unit quorind.service
#   quorin-console  the desktop console (Qt), so that a server without a
#                   desktop need not install Qt
# The programs find their shared files relative to themselves
# (<prefix>/share/quorin), so the packages also run unpacked under another root.
include(GNUInstallDirs)

install(TARGETS quorind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# The Grafana dashboard of the server's metrics (the manual's monitoring chapter).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/grafana-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorin COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorin/web
        COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/docs/manual/zh.html ${PROJECT_SOURCE_DIR}/docs/manual/en.html
              ${PROJECT_SOURCE_DIR}/docs/manual/manual.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorin/manual COMPONENT server)
# The pictures the manual shows (../screenshots/ from it).
file(GLOB QUORIN_CONTEST_SHOTS ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
install(FILES ${QUORIN_CONTEST_SHOTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorin/screenshots
        COMPONENT server)
# Debian's packages carry their manual pages and changelog compressed
# (gzip -9n: the same bytes on every build), and a copyright file each.
function(quorin_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output} DEPENDS ${source}
                     VERBATIM)
endfunction()
set(QUORIN_GZ ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${QUORIN_GZ})
foreach(page quorind quorin)
  quorin_gzip(${PROJECT_SOURCE_DIR}/packaging/${page}.1 ${QUORIN_GZ}/${page}.1.gz)
endforeach()
quorin_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${QUORIN_GZ}/changelog.gz)
quorin_gzip(${PROJECT_SOURCE_DIR}/docs/api.md ${QUORIN_GZ}/api.md.gz)
add_custom_target(quorin_package_docs ALL
                  DEPENDS ${QUORIN_GZ}/quorind.1.gz ${QUORIN_GZ}/quorin.1.gz ${QUORIN_GZ}/changelog.gz
                          ${QUORIN_GZ}/api.md.gz)
install(FILES ${QUORIN_GZ}/quorind.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUORIN_GZ}/changelog.gz
              ${QUORIN_GZ}/api.md.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorin COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorind.service DESTINATION lib/systemd/system
        COMPONENT server)
if(TARGET quorin)
  install(TARGETS quorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
  install(FILES ${QUORIN_GZ}/quorin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUORIN_GZ}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorin-console COMPONENT console)
  set(CPACK_COMPONENTS_ALL server console)
else()
  set(CPACK_COMPONENTS_ALL server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorin developers <developers@quorin.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quorin)
# vipsthumbnail makes the pictures' thumbnails (a process of its own).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libvips-tools")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "self-hosted online voting server\nPolls, targets, visitor accounts and votes in an encrypted SQLite\nfile, served as a small Chinese voting site; runs as the systemd\nservice quorind.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/prerm;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME quorin-console)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "quorin (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
    "desktop console of the Quorin voting server\nRuns the voting service and edits polls, targets, visitor accounts\nand settings (Qt).")
include(CPack)
