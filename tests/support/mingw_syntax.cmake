# Every shared source compiles for Windows as well: the mingw-w64 cross
# compiler checks each .cpp of the program's folders that is not in a folder
# of one system or toolkit, with the include path the build gives it (the
# source root, and the target's own headers such as zlib's). Once per build
# tree: the sanitizer builds would repeat it to the letter.
find_program(QVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(QVEL_MINGW_CXX AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(globs)
    foreach(layer crypto platform core sfx ui cli stub locker)
        list(APPEND globs ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    endforeach()
    file(GLOB_RECURSE shared_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${globs})
    list(FILTER shared_sources EXCLUDE REGEX "(^|/)(linux|windows|gtk|win32)/")
    foreach(source ${shared_sources})
        add_test(NAME mingw_syntax.${source}
            COMMAND ${QVEL_MINGW_CXX} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR}
                    ${PROJECT_SOURCE_DIR}/${source})
    endforeach()
endif()
