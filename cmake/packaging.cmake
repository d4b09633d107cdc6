# Install rules and packages.
include(GNUInstallDirs)

set(PEERLANE_MAINTAINER "Peerlane developers <dev@peerlane.example.org>" CACHE STRING
    "Maintainer named in the packages")

set(resources ${PROJECT_SOURCE_DIR}/resources)

# A window program everywhere: no console on Windows, an application bundle on macOS.
set_target_properties(peerlane PROPERTIES
    WIN32_EXECUTABLE ON
    MACOSX_BUNDLE ON
    MACOSX_BUNDLE_BUNDLE_NAME Peerlane
    MACOSX_BUNDLE_GUI_IDENTIFIER org.example.peerlane
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})

if(WIN32)
    target_sources(peerlane PRIVATE ${resources}/peerlane.rc)
endif()

if(UNIX AND NOT APPLE)
    # Installed beside the system's Qt: a run path of our own would only get in the way.
    set_target_properties(peerlane PROPERTIES INSTALL_RPATH "")
endif()

install(TARGETS peerlane
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    BUNDLE DESTINATION .)

# What software centres show; its web addresses follow the publisher's.
set(PEERLANE_METAINFO ${PROJECT_BINARY_DIR}/org.example.peerlane.metainfo.xml)
configure_file(${resources}/org.example.peerlane.metainfo.xml.in ${PEERLANE_METAINFO} @ONLY)

if(UNIX AND NOT APPLE)
    install(FILES ${resources}/peerlane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PEERLANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size 16 32 48 256)
        install(FILES ${resources}/icons/peerlane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME peerlane.png)
    endforeach()
    install(FILES ${resources}/icons/peerlane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME peerlane)
set(CPACK_PACKAGE_VENDOR Peerlane)
set(CPACK_PACKAGE_CONTACT "${PEERLANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "One window to listen on a port and accept connections, connect to a host,\nsend text or an HTTP GET request to the selected connections, and watch\nwhat arrives and every socket event in a log.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PEERLANE_PUBLISHER_URL}")
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    # dpkg-shlibdeps (dpkg-dev) finds the Qt, C++ and libcrypto libraries the program links.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt loads its TLS backend, and with it libssl, only at run time: no link shows it.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
endif()

include(CPack)
