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
    modules/midi/MidiInputDevices.cpp
    modules/midi/AbstractMIDIInputModule.cpp
    modules/midi/MIDIControlModule.cpp
    modules/midi/MIDIControlProcessor.cpp
    modules/midi/MIDIControlSettings.cpp
    modules/midi/MIDIControlPanel.cpp
    modules/midi/CCRowEditor.cpp
)
