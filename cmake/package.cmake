# Installation and the Debian package.
#
#   cmake --install build/release --prefix DIR    DIR/bin/velmora, DIR/share/doc/velmora/
#   cd build/release && cpack                      velmora_<version>_<arch>.deb
#
# The network is inside the binary, so the program is the only file it needs.

install(TARGETS velmora RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION share/doc/velmora)

# The engine has no release tag yet and names itself after its build date; the
# package does the same. The tilde sorts before anything, so a later "0.1" or
# "1.0" replaces these builds.
string(TIMESTAMP VELMORA_BUILD_DATE "%Y%m%d" UTC)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION "0~${VELMORA_BUILD_DATE}")
set(CPACK_PACKAGE_VENDOR "the Velmora developers")
set(CPACK_PACKAGE_CONTACT "the Velmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UCI chess engine")
set(CPACK_PACKAGE_DESCRIPTION
"Velmora is a chess engine that a chess GUI starts and drives over the UCI
protocol. It searches with a multi-threaded alpha-beta search, evaluates with
an efficiently updatable neural network or a classical evaluation, and probes
Syzygy endgame tablebases.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies are read off the shared libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The virtual package Debian's chess GUIs look for.
set(CPACK_DEBIAN_PACKAGE_PROVIDES chess-engine)

include(CPack)
