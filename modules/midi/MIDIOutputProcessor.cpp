/*
 * Creates a MIDIOutputModule on the processor's own api object and attaches it to the host base,
 * which hands it back on request.
 */
#include "modules/midi/MIDIOutputProcessor.h"

#include "framework/LoadData.h"
#include "modules/midi/MIDIOutputModule.h"

MIDIOutputProcessor::MIDIOutputProcessor (ModuleAPI& mother, EngineServices& engine,
                                          const juce::PluginDescription& description, const LoadData& loadData,
                                          int slotIndex)
    : ModuleHostProcessor (mother, "MIDI Output", slotIndex)
{
    AttachModule (new MIDIOutputModule (api, slotIndex, engine, description, loadData));
}

MIDIOutputProcessor::~MIDIOutputProcessor() = default;

MIDIOutputModule* MIDIOutputProcessor::GetMidiOutputModule() const noexcept
{
    // The cast is unchecked; it relies on the constructor having attached a MIDIOutputModule.
    return static_cast<MIDIOutputModule*> (GetModule());
}
