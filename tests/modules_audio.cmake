# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    MixerModuleTests.cpp
    MixerPanelTests.cpp
    DeepExpressionModulesTests.cpp
    DeepExpressionChainTests.cpp
    DynamicsModuleTests.cpp
    GainModuleTests.cpp
    ATKEffectTests.cpp
    OverdriveModuleTests.cpp
    LatencyMeasureModuleTests.cpp
    ExpressionPanelTests.cpp
    NamModelTests.cpp
    NAMProcessorTests.cpp
    ToneStackTests.cpp
    IirHilbertTests.cpp
    Braskel4AnalyzerTests.cpp
    NAMModuleTests.cpp
    NAMModulePanelTests.cpp
    ConvolutionEngineTests.cpp
    ImpulseResponseToolsTests.cpp
    ReverbModuleTests.cpp
    ConvolverModuleTests.cpp
    ConvolutionPanelTests.cpp
    ConvolutionRealtimeTests.cpp
    PitchShifterTests.cpp
    PitchShifterModuleTests.cpp
)
