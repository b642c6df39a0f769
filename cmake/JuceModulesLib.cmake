# tonvexa_add_juce_modules_library(<name> MODULES m... DEFINITIONS d... PKGCONFIG p...)
#
# Compiles the given JUCE modules once into a static library that every deliverable,
# test and tool links, instead of each target compiling the module sources again.
# The configuration flags are PUBLIC so every consumer sees the same class layouts.
function(tonvexa_add_juce_modules_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS;PKGCONFIG" ${ARGN})

    add_library(${name} STATIC)
    foreach(m IN LISTS ARG_MODULES)
        target_link_libraries(${name} PRIVATE juce::${m})
    endforeach()

    target_compile_definitions(${name}
        PUBLIC    ${ARG_DEFINITIONS}
        INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name} SYSTEM
        INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)

    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        # JUCE's module sources are unity files already.
        UNITY_BUILD OFF)

    # Debian's JUCE uses the system codecs and image libraries: link them here.
    if(ARG_PKGCONFIG)
        pkg_check_modules(${name}_SYSDEPS REQUIRED IMPORTED_TARGET ${ARG_PKGCONFIG})
        target_link_libraries(${name} PUBLIC PkgConfig::${name}_SYSDEPS)
    endif()
endfunction()
