#pragma once

// An ExternalVSTModule in player slot 7 of a real engine and player, behind a per-module host
// API, around a plug-in instance: the in-process stand-in below, or a built test plug-in.

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/ExternalVSTModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/MidiTestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
// A plug-in instance in the test process: `inputs` and `outputs` discrete channels; every
// output channel c becomes 0.5 + 0.1 c; remembers the last block's channel count and MIDI;
// parameters "Output Gain Amount" and "Constant" in two groups plus "Free" at the root; a
// state of `stateSize` bytes 0, 1, 2, ...; `programCount` programs "P0", "P1", ...
class StandInPlugin final : public juce::AudioPluginInstance
{
public:
    StandInPlugin (int inputs, int outputs, bool midiIn = true, int programs = 3, int stateBytes = 16)
        : juce::AudioPluginInstance (Buses (inputs, outputs)), acceptsMidiFlag (midiIn), programCount (programs),
          stateSize (stateBytes)
    {
        auto level = std::make_unique<juce::AudioProcessorParameterGroup> ("level", "Level", "|");
        level->addChild (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 },
                                                                     "Output Gain Amount",
                                                                     juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f));
        auto offset = std::make_unique<juce::AudioProcessorParameterGroup> ("offset", "Offset", "|");
        offset->addChild (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "constant", 1 }, "Constant",
                                                                      juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
        juce::AudioProcessorParameterGroup root;
        root.addChild (std::move (level), std::move (offset));
        root.addChild (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "free", 1 }, "Free",
                                                                   juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
        AudioProcessor::setParameterTree (std::move (root)); // hidden in the instance class
    }

    static BusesProperties Buses (int inputs, int outputs)
    {
        BusesProperties buses;
        if (inputs > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::discreteChannels (inputs));
        if (outputs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::discreteChannels (outputs));
        return buses;
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Stand-in";
        d.pluginFormatName = "StandIn";
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
    }
    const juce::String getName() const override { return "Stand-in"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++calls;
        lastChannels = buffer.getNumChannels();
        lastSamples = buffer.getNumSamples();
        lastMidiEvents = midi.getNumEvents();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f + 0.1f * (float) c, buffer.getNumSamples());
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return acceptsMidiFlag; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return programCount; }
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override { currentProgram = index; }
    const juce::String getProgramName (int index) override { return "P" + juce::String (index); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& data) override
    {
        data.setSize ((size_t) stateSize);
        for (int i = 0; i < stateSize; ++i)
            static_cast<char*> (data.getData())[i] = (char) i;
    }
    void setStateInformation (const void* data, int size) override { restored = juce::MemoryBlock (data, (size_t) size); }

    bool acceptsMidiFlag;
    int programCount;
    int stateSize;
    int currentProgram = 0;
    int calls = 0;
    int lastChannels = -1;
    int lastSamples = -1;
    int lastMidiEvents = -1;
    juce::MemoryBlock restored;
};

struct HostedModuleFixture
{
    static constexpr int kSlot = 7;

    std::unique_ptr<MotherModuleAPI> mother;
    std::unique_ptr<DedoridEngine> ownEngine;
    DedoridEngine* engine = nullptr; // the controller's, or the fixture's own
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<PatchNode> settings;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<ExternalVSTModule> module;
    DedoridAudioBlock block { 128 };

    // `controller` receives the commands the module posts, and its engine is the one used; without
    // one the fixture has an engine of its own and commands go nowhere.
    explicit HostedModuleFixture (TonvexaInterface* controller = nullptr)
        : mother (std::make_unique<MotherModuleAPI> (controller, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_VST3))
    {
        if (controller != nullptr)
            engine = controller->GetEngine();
        else
        {
            ownEngine = std::make_unique<DedoridEngine> (nullptr);
            engine = ownEngine.get();
            mother->AttachEngine (engine);
        }
        if (engine->GetNumPlayers() == 0)
            engine->AddPlayer (std::make_shared<DedoridPlayer> (mother.get(), engine, 0));
        player = engine->GetPlayer (0);
        api = std::make_unique<SecretModuleAPI> (*mother, kSlot);
    }

    ~HostedModuleFixture()
    {
        module.reset();
        plugin.reset();
        api.reset();
        ownEngine.reset();
    }

    static std::unique_ptr<PatchNode> ParseSettings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        return parser.ParseNode();
    }

    // Makes the module around `instance` (kept by the fixture) from settings lines (none: no
    // settings node) and the files, then publishes the stored parameters as the player would.
    ExternalVSTModule& Make (std::unique_ptr<juce::AudioPluginInstance> instance, const char* lines = nullptr,
                             FileTree* files = nullptr)
    {
        module.reset();
        plugin = std::move (instance);
        LoadData data;
        data.files = files;
        if (lines != nullptr)
        {
            settings = ParseSettings (lines);
            data.settings = settings.get();
        }
        module = std::make_unique<ExternalVSTModule> (*api, kSlot, *engine, plugin->getPluginDescription(), plugin.get(),
                                                      plugin->getTotalNumInputChannels(),
                                                      plugin->getTotalNumOutputChannels(), plugin->acceptsMidi(),
                                                      plugin->producesMidi(), true, true, &data);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }

    ParameterBlock& Stored() { return player->GetStoredBank()[kSlot]; }

    void SetEnable (float value)
    {
        api->SetParameterValue (0, 0, value);
        Publish();
    }

    // A stereo block of constant left and right samples.
    void FillStereo (float left, float right)
    {
        auto* stereo = block.MakeStereo();
        for (int i = 0; i < 128; ++i)
        {
            stereo->left[i] = left;
            stereo->right[i] = right;
        }
    }

    // One block through the module with the voices; answers the MIDI the module handed on.
    juce::MidiBuffer Run (const std::vector<VoiceSpec>& voices = {})
    {
        DedoridFrame frame = MakeFrame (voices);
        DedoridFrame* taken = module->Process (&frame);
        module->ProcessAudio (&block, taken);
        return module->returnedMidi;
    }

    std::string SaveText (FileTree* files = nullptr, bool* result = nullptr)
    {
        ByteBuffer out;
        const bool saved = module->SaveWithFiles (out, files, false);
        if (result != nullptr)
            *result = saved;
        return out.ToIndentedString();
    }
};
} // namespace tonvexa::test
