# tonvexa_module_base: what an external module library links to build its module on the
# program's module base, and nothing else. The module object crosses into the program with
# DedoridModule's layout; every call back into the program goes through the host API's or the
# texture's table of virtual operations, so these sources need no symbol of the program.
#
# Static, position-independent code (it ends up inside a shared library) with hidden
# visibility: a library exports only its two entry points and the process-wide symbols the
# headers mark for sharing (the note-id counter, one object in the whole process).
add_library(tonvexa_module_base STATIC
    framework/DedoridModule.cpp
    framework/DedoridModulePanel.cpp
    framework/DedoridModuleControls.cpp
    framework/SlotMachineSelector.cpp
    framework/ParameterControls.cpp
    framework/StringLevels.cpp
    framework/DedoridFrame.cpp
    framework/VoiceHarmonics.cpp
    framework/DedoridAudioBlock.cpp
    framework/DedoridAudioBlockMono.cpp
    framework/ModulationNode.cpp
    framework/ParameterBlock.cpp
    patch/ByteBuffer.cpp
    render/Colour.cpp
    render/DrawList.cpp
    render/DrawWidgets.cpp
    render/SmoothValue.cpp
    render/Sprite.cpp
)
target_include_directories(tonvexa_module_base PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tonvexa_module_base PRIVATE tonvexa_flags)
set_target_properties(tonvexa_module_base PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# The program's executables export the note-id counter, so that a library loaded into them binds
# to the program's counter (a plug-in build, being a shared library, exports it anyway).
target_link_options(tonvexa_core INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--export-dynamic-symbol=NoteIdCounter>")

# Proves that a library needs no symbol of the program. Not in the fuzz build: there clang leaves
# the address sanitizer's runtime to the program, so every library has undefined symbols.
if(TONVEXA_FUZZ)
    set(TONVEXA_MODULE_LIBRARY_NO_UNDEFINED "")
else()
    set(TONVEXA_MODULE_LIBRARY_NO_UNDEFINED LINKER:--no-undefined)
endif()

# tonvexa_add_module_library(<name> SOURCES <source>... [EXPORTS <symbol>...] [DEFINITIONS <d>...])
#
# An external module library as the program expects one: linked with the module base and nothing
# else of the program (-Wl,--no-undefined), hidden visibility, and a version script that exports
# CreateMeridiaModule, DestroyMeridiaModule, the shared note-id counter and the EXPORTS given, and
# keeps every other symbol local. Kept local, the C++ library's own unique symbols are never
# looked up at load time, so the dynamic linker does not pin the library in memory for them: it
# unloads when its last processor closes it.
function(tonvexa_add_module_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;EXPORTS;DEFINITIONS" ${ARGN})
    set(exports CreateMeridiaModule DestroyMeridiaModule NoteIdCounter ${ARG_EXPORTS})
    list(JOIN exports ";\n    " lines)
    set(map ${CMAKE_BINARY_DIR}/module-libraries/${name}.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${lines};\n  local:\n    *;\n};\n" @ONLY)
    add_library(${name} SHARED ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tonvexa_module_base tonvexa_flags)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    target_link_options(${name} PRIVATE ${TONVEXA_MODULE_LIBRARY_NO_UNDEFINED} LINKER:--version-script=${map})
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS ${map})
endfunction()
