# The Debian package (CPack's DEB generator) of what install() puts under the prefix: the
# program and its data. Build it with `cmake --workflow --preset deb` (scripts/package.sh).
set(VELMORA_MAINTAINER "Velmora developers <dev@velmora.invalid>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer")
set(CPACK_PACKAGE_DESCRIPTION
  "Velmora shows the live Level II market depth (the order book) and the
time-and-sales tape of one stock. It connects as an API client to a running
Trader Workstation or IB Gateway over the TWS API and shows a bid/ask ladder
with per-exchange quotes, the top of book, the spread and the last 200 trades.
It places no orders and keeps no files.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velmora_0.1.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The architecture is dpkg's own for this build (CPack asks dpkg --print-architecture).

include(CPack)
