# The Debian package, built by CPack from the install rules below: the program, its
# desktop entry and icons, the manual page and the systemd user unit of the service.
# The icons and compressed texts are made by the target linux-resources (not part of
# `all`: it needs ImageMagick); `make package` builds it before running cpack.
include(GNUInstallDirs)
# cpack installs what `make package` built (the program and linux-resources) without
# building the tests and benchmarks first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QV7_MAINTAINER_EMAIL "soporte@qv7.studio" CACHE STRING
    "Contact address of the maker in the Debian package's Maintainer field")
# One control-file line: "Name <address>".
if(QV7_COMPANY MATCHES "[,<>\n]" OR NOT QV7_MAINTAINER_EMAIL MATCHES "^[^ \t\n<>,]+@[^ \t\n<>,]+$")
  message(FATAL_ERROR "QV7_COMPANY must hold no , < > or line break and QV7_MAINTAINER_EMAIL "
                      "must be one address: they form the package's Maintainer field")
endif()
set(QV7_MAINTAINER "${QV7_COMPANY} <${QV7_MAINTAINER_EMAIL}>")

set(QV7_LINUX ${QV7_GENERATED}/linux)
foreach(file qv7-render-engine.1 qv7-render-engine.service changelog copyright)
  configure_file(${CMAKE_SOURCE_DIR}/linux/${file}.in ${QV7_LINUX}/${file} @ONLY)
endforeach()
# The users speak Spanish: the page is also translated, and man shows it in a Spanish locale.
configure_file(${CMAKE_SOURCE_DIR}/linux/qv7-render-engine.es.1.in
               ${QV7_LINUX}/es/qv7-render-engine.1 @ONLY)
add_custom_command(
  OUTPUT ${QV7_LINUX}/qv7-render-engine.1.gz ${QV7_LINUX}/es/qv7-render-engine.1.gz
         ${QV7_LINUX}/changelog.gz
  COMMAND gzip -9nkf qv7-render-engine.1 es/qv7-render-engine.1 changelog
  WORKING_DIRECTORY ${QV7_LINUX}
  DEPENDS ${QV7_LINUX}/qv7-render-engine.1 ${QV7_LINUX}/es/qv7-render-engine.1
          ${QV7_LINUX}/changelog
  COMMENT "Compressing the manual pages and the changelog")
set(QV7_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(QV7_ICONS)
foreach(size ${QV7_ICON_SIZES})
  list(APPEND QV7_ICONS ${QV7_LINUX}/icons/${size}x${size}/apps/qv7-render-engine.png)
endforeach()
add_custom_command(
  OUTPUT ${QV7_ICONS}
  COMMAND bash ${CMAKE_SOURCE_DIR}/linux/make-icons.sh ${QV7_LINUX}/icons ${QV7_ICON_SIZES}
  DEPENDS ${CMAKE_SOURCE_DIR}/linux/make-icons.sh ${CMAKE_SOURCE_DIR}/windows/icon.mvg
  COMMENT "Drawing the icons for the Linux desktop")
add_custom_target(linux-resources
  DEPENDS ${QV7_LINUX}/qv7-render-engine.1.gz ${QV7_LINUX}/es/qv7-render-engine.1.gz
          ${QV7_LINUX}/changelog.gz ${QV7_ICONS})

install(TARGETS qv7-render-engine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/linux/qv7-render-engine.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The presets in the context menu of KDE's file managers.
install(FILES ${CMAKE_SOURCE_DIR}/linux/qv7-render-engine.servicemenu.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus RENAME qv7-render-engine.desktop)
install(DIRECTORY ${QV7_LINUX}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${QV7_LINUX}/qv7-render-engine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QV7_LINUX}/es/qv7-render-engine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/es/man1)
# Installed, not enabled: the user turns the service on with systemctl --user.
install(FILES ${QV7_LINUX}/qv7-render-engine.service DESTINATION lib/systemd/user)
install(FILES ${QV7_LINUX}/copyright ${QV7_LINUX}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qv7-render-engine)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qv7-render-engine)
set(CPACK_PACKAGE_VENDOR "${QV7_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${QV7_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV7_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local audio mastering engine for WAV files")
# Lines under 80 columns, as Debian's tools show them on a terminal.
set(CPACK_PACKAGE_DESCRIPTION
    "QV7 Render Engine masters a WAV recording with one of four presets (club,\n\
stream, dynamic, loud) to a loudness target and a true-peak ceiling and\n\
writes a dithered 24-bit stereo WAV beside it, with a measurement report.\n\
Nothing leaves the computer. It also runs as a local service on\n\
127.0.0.1:8766 for the companion web application, ${QV7_APP_NAME}; a systemd\n\
user unit for it is included, not enabled.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QV7_APP_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Message boxes and opening the status page use them when present.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, xdg-utils")
set(CPACK_STRIP_FILES ON)
# The unit names the program by the same prefix that the package installs under.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
