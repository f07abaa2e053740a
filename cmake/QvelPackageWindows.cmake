# The Windows archive: `cpack -G ZIP` in the Windows build makes
# quorvel-VERSION-win64.zip from what the install rules put in place: the
# program, its licence and a read-me.
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "the Quorvel authors")
set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
include(CPack)
