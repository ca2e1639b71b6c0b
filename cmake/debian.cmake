# The Debian package, from the Linux build: `cmake --build --preset default
# --target package` writes build/default/stelloprog_<version>_<arch>.deb.
# It holds what `cmake --install --prefix /usr` puts in place: the programs,
# the USB module and the simulated one in their private folder, and the udev
# rule in /usr/lib/udev/rules.d. packaging/debian/test.sh installs, runs and
# removes it.
# The prefix as the install sees it, with the package's tree as DESTDIR: the
# udev rule's folder is chosen by the prefix (modules/usb).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stelloprog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Stellomatikon")
set(CPACK_PACKAGE_CONTACT "Stellomatikon production engineering <stelloprog@stellomatikon.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programs the CP210x USB-to-UART bridge of a Stellomatikon device")
# Its lines fit in 80 columns with the blank that starts each of them in the
# control file.
set(sim_dir ${CPACK_PACKAGING_INSTALL_PREFIX}/${STELLO_MODULE_DIR}/sim)
set(CPACK_PACKAGE_DESCRIPTION "\
stelloprog lists the CP210x bridges attached over USB and writes the fixed
configuration of a Stellomatikon device into the single one: product string,
power, device version, baud-rate table, the serial number from a serial file
and, on request, vendor ID, product ID and the lock, which can't be undone.
stelloprog-show reads back what a bridge holds and never writes.
stelloprog-station programs one bridge after another at the end of the line,
each with the next serial number of its range, read back and journaled.

The udev rule gives the user logged in at the machine access to the bridges.
The programs rehearse on a simulated bridge, no hardware needed, with
LD_LIBRARY_PATH=${sim_dir}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The driver unixODBC loads for a ledger in PostgreSQL; a ledger in a folder
# needs none.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS odbc-postgresql)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# Debian's changelog and copyright file, in the package's documentation
# folder. The changelog's newest entry must be this version; a package whose
# version has no Debian revision is native, so its changelog is changelog.gz.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${changelog}: the newest entry is not version ${PROJECT_VERSION}: ${newest}")
endif()
stello_install_gzipped(${changelog} ${CMAKE_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
