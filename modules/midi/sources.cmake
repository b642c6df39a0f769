# Sources of modules/midi/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/midi/FrameToMidi.cpp
    modules/midi/AbstractMIDIOutputModule.cpp
    modules/midi/AbstractMIDIOutputModulePanel.cpp
    modules/midi/AbstractMIDIOutputProcessor.cpp
    modules/midi/ExternalVSTModule.cpp
    modules/midi/ExternalVSTModulePlugin.cpp
    modules/midi/ParameterSelectorOpener.cpp
    modules/midi/JackMidiOutput.cpp
    modules/midi/MidiSendQueue.cpp
    modules/midi/MidiOutputDevices.cpp
    modules/midi/MIDIOutputModule.cpp
    modules/midi/MIDIOutputProcessor.cpp
    modules/midi/NoteCarryOver.cpp
    modules/midi/NoteFilterModule.cpp
    modules/midi/StrikeFilterModule.cpp
    modules/midi/PitchFilterModule.cpp
    modules/midi/ScaleFilterModule.cpp
    modules/midi/StringFilterModule.cpp
    modules/midi/BassFilterModule.cpp
    modules/midi/SustainModule.cpp
    modules/midi/LegatoModule.cpp
    modules/midi/NetworkModule.cpp
    modules/midi/NetworkModulePanel.cpp
)
