#pragma once

// The module processor of "MIDI Output": a module host processor holding one MIDIOutputModule
// built with the processor's own host API. This is what the module factory makes for the name
// "MIDI Output".

#include "framework/ModuleHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class EngineServices;
class MIDIOutputModule;
struct LoadData;

class MIDIOutputProcessor final : public ModuleHostProcessor
{
public:
    // [message or loader] Builds the module for player slot `slotIndex` from the load data.
    MIDIOutputProcessor (ModuleAPI& mother, EngineServices& engine, const juce::PluginDescription& description,
                         const LoadData& loadData, int slotIndex);
    ~MIDIOutputProcessor() override;

    // 1 (instrument), as the module's kind.
    int GetPluginKind() override { return 1; }

    MIDIOutputModule* GetMidiOutputModule() const noexcept;
};
