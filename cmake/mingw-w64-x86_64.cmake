# Debian's mingw-w64 cross compiler for 64-bit Windows. The POSIX-threads flavour,
# because std::thread needs it; the C and C++ runtimes and winpthread are linked
# statically, so a program needs no DLL beside it, under Wine or on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QVEL_MINGW_TRIPLE}-windres)

# Libraries and headers come from the target's tree only (zlib of libz-mingw-w64-dev);
# programs run at build time are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests run under Wine, in a prefix of the build folder's own so that they neither
# read nor change the user's ~/.wine. Mono and Gecko are never offered: nothing here
# needs them and their installers would wait for a click.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(QVEL_WINE wine)
    if(QVEL_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR
            env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
            WINEDLLOVERRIDES=mscoree,mshtml= ${QVEL_WINE})
    endif()
endif()
