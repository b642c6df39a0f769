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
    modules/synth/PlaneFit.cpp
    modules/synth/StringsModule.cpp
    modules/synth/HilbertFilter.cpp
    modules/synth/SawSynths.cpp
    modules/synth/MonoPitchStepper.cpp
    modules/synth/DeepSplitterModule.cpp
    modules/synth/DeepPanel.cpp
    modules/synth/DeepSawModule.cpp
    modules/synth/ImpulseTrainModule.cpp
)
