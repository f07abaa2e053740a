# The Debian package of the locker: `cpack -G DEB` in the release build (or
# `cpack --preset release`) makes quorvel_VERSION_ARCH.deb from what the
# install rules put in place. dpkg-shlibdeps works out its Depends from the
# libraries the program links.
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "the Quorvel authors")
set(CPACK_PACKAGE_CONTACT "${QVEL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QVEL_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-person file lock")
# Wrapped for the package's control file, one line of text per line of it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Quorvel locks a file or folder into a single self-opening program that"
    "takes two people to open: each types their own passphrase, and both are"
    "needed. Instead of two passphrases, the lock can be bound to a generated"
    "key file."
    ""
    "The locked program needs nothing installed to be opened. Its content is"
    "compressed and sealed in authenticated 64 KiB chunks with AES-256-GCM or"
    "ChaCha20-Poly1305, under a key derived from both passphrases with"
    "PBKDF2-HMAC-SHA256.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
