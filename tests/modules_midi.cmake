# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    FrameToMidiTests.cpp
    AbstractMIDIOutputModuleTests.cpp
    MIDIOutputModuleTests.cpp
    MidiSendQueueTests.cpp
    NoteCarryOverTests.cpp
    NoteFilterModulesTests.cpp
    SustainLegatoTests.cpp
    MidiEffectAllocationTests.cpp
    MidiEffectPanelTests.cpp
    NetworkModuleTests.cpp
    GridModulesTests.cpp
    GridModulesPanelTests.cpp
    MIDIInputModuleTests.cpp
    MIDIControlModuleTests.cpp
    ModulatorsModuleTests.cpp
    ModulatorsSettingsTests.cpp
    XYPadModuleTests.cpp
    ModulationAllocationTests.cpp
)
