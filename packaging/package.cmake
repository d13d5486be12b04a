# The Debian package: `cpack -G DEB` in a build directory makes kelpvane_<version>_<arch>.deb
# from the ordinary install (prefix /usr) and the few files only a package has, installed
# by the component `deb`, which `cmake --install` leaves out: the unit in the system's
# unit directory, the compressed man page, the copyright and changelog files, and the
# sample conf/ that the maintainer scripts copy to /var/lib/kelpvane (a package must not
# need /usr/share/doc, which a system may leave out).

set(KELPVANE_PACKAGE_MAINTAINER "Kelpvane maintainers <kelpvane@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
# The release's own place for units: /lib/systemd/system up to Debian 12, /usr/lib/... later.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(KELPVANE_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
endif()
if(NOT KELPVANE_SYSTEMD_UNIT_DIR)
  set(KELPVANE_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()
set(KELPVANE_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KELPVANE_PACKAGE_WORK_DIR ${CMAKE_BINARY_DIR}/package)
configure_file(${KELPVANE_PACKAGE_DIR}/changelog.in ${KELPVANE_PACKAGE_WORK_DIR}/changelog @ONLY)

# Where postinst finds the sample; the name is the one the scripts use.
install(FILES ${CMAKE_SOURCE_DIR}/examples/conf/ircd.ini ${CMAKE_SOURCE_DIR}/examples/conf/motd.txt
              ${CMAKE_SOURCE_DIR}/examples/conf/opers.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kelpvane/conf COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${KELPVANE_PACKAGE_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(CODE "set(KELPVANE_UNIT_SOURCE \"${CMAKE_SOURCE_DIR}/examples/kelpvane.service\")
              set(KELPVANE_UNIT_WORK_DIR \"${CMAKE_BINARY_DIR}/install\")
              set(KELPVANE_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
              set(KELPVANE_UNIT_DIR \"${KELPVANE_SYSTEMD_UNIT_DIR}\")
              set(KELPVANE_MAN_PAGE_DIR \"${CMAKE_INSTALL_MANDIR}/man8\")
              set(KELPVANE_DOC_DIR \"${CMAKE_INSTALL_DOCDIR}\")
              set(KELPVANE_CHANGELOG \"${KELPVANE_PACKAGE_WORK_DIR}/changelog\")"
        COMPONENT deb EXCLUDE_FROM_ALL)
install(SCRIPT cmake/install_unit.cmake COMPONENT deb EXCLUDE_FROM_ALL)
install(SCRIPT ${KELPVANE_PACKAGE_DIR}/compress_docs.cmake COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelpvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KELPVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small single-threaded IRC server for 30 users, or up to 255")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelpvane is a small, fast IRC server: one process and one thread, 30
connection slots and 30 channels (up to 255 of each when set), IPv4 and IPv6,
plain TCP and optionally TLS on a second port, with an operator console on the terminal or plain lines under a
service manager.
The package makes the system user kelpvane and its working directory
/var/lib/kelpvane with a sample conf/, and installs a systemd unit that is
neither enabled nor started.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libc and libcrypt for the server, the TLS library for its module, from the ELF files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KELPVANE_PACKAGE_DIR}/postinst
    ${KELPVANE_PACKAGE_DIR}/prerm ${KELPVANE_PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The ordinary install, then the package's own files; DESTDIR staging keeps the unit's
# absolute directory inside the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kelpvane;ALL;/"
                                 "${CMAKE_BINARY_DIR};kelpvane;deb;/")
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
