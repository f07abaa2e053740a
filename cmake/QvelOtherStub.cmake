# The other system's unlock stub, built in this same tree, so that the locker
# makes locked programs for Linux and for Windows alike:
#
#   the Linux build cross-builds the Windows stub with the mingw-w64 toolchain
#   (QVEL_STUB_WINDOWS, resource VELSTUB_WIN of the locker);
#   the Windows build, itself a cross build, builds the Linux stub with the
#   host's compiler (QVEL_STUB_LINUX, resource VELSTUB_LINUX).
#
# Each is a release build of the stub alone in a folder of this build, made
# again whenever a source changes. QVEL_OTHER_STUB is AUTO (when the compiler
# for the other system is installed), ON (required: the release package and
# the Windows zip) or OFF. Sets QVEL_OTHER_STUB_TARGET, QVEL_OTHER_STUB_FILE
# and QVEL_OTHER_STUB_RESOURCE when the other stub is built.
include(ExternalProject)

set(QVEL_OTHER_STUB AUTO CACHE STRING
    "Carry the other system's stub: AUTO (when its compiler is there), ON or OFF")
set_property(CACHE QVEL_OTHER_STUB PROPERTY STRINGS AUTO ON OFF)

unset(QVEL_OTHER_STUB_TARGET)
unset(QVEL_OTHER_STUB_FILE)
unset(QVEL_OTHER_STUB_RESOURCE)
if(QVEL_OTHER_STUB STREQUAL "OFF")
    return()
endif()

# What both stubs are built with, whichever build starts them.
set(other_args
    -DCMAKE_BUILD_TYPE=Release
    -DQVEL_BUILD_TESTS=OFF
    -DQVEL_BUILD_BENCH=OFF
    -DQVEL_OTHER_STUB=OFF
    -DQVEL_WERROR=${QVEL_WERROR})

if(QVEL_SYSTEM STREQUAL "windows")
    set(other_dir ${CMAKE_BINARY_DIR}/velstub-linux)
    set(QVEL_OTHER_STUB_TARGET velstub_linux)
    set(QVEL_OTHER_STUB_FILE ${other_dir}/stub/velstub)
    set(QVEL_OTHER_STUB_RESOURCE VELSTUB_LINUX)
    # The host's own compilers, whatever this build's toolchain names.
    list(APPEND other_args -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++)
elseif(QVEL_SYSTEM STREQUAL "linux")
    find_program(QVEL_MINGW_GXX x86_64-w64-mingw32-g++-posix)
    set(mingw_zlib /usr/x86_64-w64-mingw32/include/zlib.h)
    if(NOT QVEL_MINGW_GXX OR NOT EXISTS ${mingw_zlib})
        if(QVEL_OTHER_STUB STREQUAL "ON")
            message(FATAL_ERROR "The Windows stub needs the mingw-w64 cross compiler and its "
                "zlib (g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev: scripts/bootstrap.sh run)")
        endif()
        message(STATUS "No mingw-w64 cross compiler: the locker makes Linux programs only")
        return()
    endif()
    set(other_dir ${CMAKE_BINARY_DIR}/velstub-windows)
    set(QVEL_OTHER_STUB_TARGET velstub_windows)
    set(QVEL_OTHER_STUB_FILE ${other_dir}/stub/velstub.exe)
    set(QVEL_OTHER_STUB_RESOURCE VELSTUB_WIN)
    list(APPEND other_args
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
endif()

ExternalProject_Add(${QVEL_OTHER_STUB_TARGET}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${other_dir}
    CMAKE_ARGS ${other_args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${other_dir} --target velstub
    BUILD_BYPRODUCTS ${QVEL_OTHER_STUB_FILE}
    INSTALL_COMMAND ""
    # The sources are this tree's: its own build decides what is out of date.
    BUILD_ALWAYS ON)
