#pragma once

// A hosted VST3 or VST2 plug-in in a player slot: CreateExternalVST makes the instance on the
// message thread through the engine's plug-in formats and wraps it in an ExternalVSTProcessor,
// which owns it and builds the slot's ExternalVSTModule around it.

#include "framework/ModuleHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

class DedoridEngine;
class ExternalVSTModule;
struct LoadData;

class ExternalVSTProcessor final : public ModuleHostProcessor, private juce::AudioProcessorListener
{
public:
    // [message or loader] Takes the prepared instance and builds the module with the instance's
    // channel counts and MIDI answers and the slot's load data. An empty `name` names the
    // processor after the instance's own description.
    ExternalVSTProcessor (ModuleAPI& mother, DedoridEngine& engine, int slotIndex,
                          std::unique_ptr<juce::AudioPluginInstance> instance, const std::string& name,
                          const LoadData& loadData);
    // [message] Stops listening, releases and deletes the instance, then the module.
    ~ExternalVSTProcessor() override;

    // Hosted plug-ins always offer their editor window.
    bool HasEditor() override { return true; }
    // [message] The instance's editor (made once by the instance), or null.
    juce::AudioProcessorEditor* CreateEditor() override;
    // [message] The instance's parameter tree.
    const juce::AudioProcessorParameterGroup& GetParameterTree() const;
    void GetPluginDescription (juce::PluginDescription& description) override;
    int GetPluginKind() override;

    juce::AudioPluginInstance* GetInstance() const noexcept { return instance.get(); }
    ExternalVSTModule* GetExternalModule() const noexcept;

private:
    // [message] The instance's change notification goes to the module, which has nothing to
    // do with it; parameter changes and gestures are the framework's empty defaults.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    DedoridEngine& engine;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int slot = 0;
};

// [any but audio] Runs `call` on the message thread (at once when called there) and answers
// whether it ran; a caller waiting from another thread gives up when the program stops.
bool waitForExecutionOnMainThread (const std::function<void()>& call);

// [message] The prepared instance of the description at the engine's rate (48000 while the
// engine has none) with blocks of 128, or null with the error text. A description no format
// takes gives "Could not load plugin: " and its file or identifier.
std::unique_ptr<juce::AudioPluginInstance> instantiatePlugin (DedoridEngine& engine,
                                                              const juce::PluginDescription& description,
                                                              juce::String& error);

// [loader or message] The processor of a hosted plug-in for the slot, or null with the error text
// set when there is one. The instance and processor are made on the message thread; a plug-in
// that refuses to be made there ("synchronous" in its error) is made on the calling thread.
// `displayName` names the processor (empty: the instance's own name).
VSTHostProcessor* CreateExternalVST (ModuleAPI& mother, DedoridEngine& engine, const juce::PluginDescription& description,
                                     const LoadData& loadData, int slot, const juce::String& displayName,
                                     juce::String& error);
