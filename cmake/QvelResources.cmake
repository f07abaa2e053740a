# qvel_attach_resources(TARGET <exe> MANIFEST <file> [DEPENDS <files or targets...>])
#
# Packs the resources listed in MANIFEST (see sfx/respack/qvel_respack.cpp) into
# a ".qvelres" section and adds it to <exe> right after every link, as a
# non-loaded, read-only section. The section is packed again, and <exe> linked
# again, whenever the manifest or a file it names changes; DEPENDS adds inputs
# the tool cannot know before they exist, such as another target's executable.
# A relative MANIFEST is taken from the current source folder.
function(qvel_attach_resources)
    cmake_parse_arguments(QR "" "TARGET;MANIFEST" "DEPENDS" ${ARGN})
    if(NOT QR_TARGET OR NOT QR_MANIFEST OR QR_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR
            "usage: qvel_attach_resources(TARGET <exe> MANIFEST <file> [DEPENDS <files...>])")
    endif()
    if(CMAKE_OBJCOPY)
        set(objcopy ${CMAKE_OBJCOPY})
    else()
        find_program(objcopy objcopy REQUIRED)
    endif()

    get_filename_component(manifest "${QR_MANIFEST}" ABSOLUTE
        BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(section "${CMAKE_CURRENT_BINARY_DIR}/${QR_TARGET}.qvelres")

    add_custom_command(OUTPUT "${section}"
        COMMAND qvel_respack "${manifest}" "${section}" "${section}.d"
        DEPENDS qvel_respack "${manifest}" ${QR_DEPENDS}
        DEPFILE "${section}.d"
        COMMENT "Packing the resources of ${QR_TARGET}"
        VERBATIM)
    add_custom_target(${QR_TARGET}_qvelres DEPENDS "${section}")
    add_dependencies(${QR_TARGET} ${QR_TARGET}_qvelres)
    # A new section relinks the program, which runs the step below again.
    set_property(TARGET ${QR_TARGET} APPEND PROPERTY LINK_DEPENDS "${section}")
    add_custom_command(TARGET ${QR_TARGET} POST_BUILD
        COMMAND "${objcopy}" --remove-section .qvelres
                --add-section ".qvelres=${section}"
                --set-section-flags .qvelres=noload,readonly
                "$<TARGET_FILE:${QR_TARGET}>"
        COMMENT "Adding the resources to ${QR_TARGET}"
        VERBATIM)
endfunction()
