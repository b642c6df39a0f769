# Sources of modules/synth/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/synth/SynthCore.cpp
    modules/synth/DX10.cpp
    modules/synth/JX10.cpp
    modules/synth/JX10Programs.cpp
    modules/synth/SynthCoreModule.cpp
    modules/synth/SynthCoreModulePanel.cpp
    modules/synth/JX10SynthModule.cpp
    modules/synth/DX10SynthModule.cpp
    modules/synth/BaseMOD.cpp
    modules/synth/VALadderFilter.cpp
    modules/synth/VALadderModule.cpp
    modules/synth/WernerMoogModule.cpp
    modules/synth/StringsModule.cpp
    modules/synth/PianoSampleTables.cpp
    modules/synth/mdaEPiano.cpp
    modules/synth/mdaPiano.cpp
    modules/synth/Synth.cpp
)

# The sampled pianos' stand-in recordings: a build-time tool generates both tables and a
# source that pulls them in with .incbin (the electric piano's into writable data, for its
# one-time loop cross-fade).
add_executable(tonvexa_piano_tables modules/synth/tools/PianoTableTool.cpp)
set_target_properties(tonvexa_piano_tables PROPERTIES UNITY_BUILD OFF)
target_include_directories(tonvexa_piano_tables PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(tonvexa_piano_tables PRIVATE cxx_std_20)
set(TONVEXA_PIANO_TABLES_SOURCE ${CMAKE_BINARY_DIR}/embedded/pianos/PianoSampleData.cpp)
add_custom_command(
    OUTPUT ${TONVEXA_PIANO_TABLES_SOURCE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/embedded/pianos
    COMMAND tonvexa_piano_tables ${CMAKE_BINARY_DIR}/embedded/pianos
    DEPENDS tonvexa_piano_tables
    COMMENT "Making the pianos' sample tables"
    VERBATIM)
set_source_files_properties(${TONVEXA_PIANO_TABLES_SOURCE} PROPERTIES GENERATED TRUE SKIP_UNITY_BUILD_INCLUSION TRUE)
target_sources(tonvexa_core PRIVATE ${TONVEXA_PIANO_TABLES_SOURCE})
