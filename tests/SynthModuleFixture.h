#pragma once

// A synth module made through the module factory in slot 5 of a real engine's player, with
// scripted note frames and a stereo output block.

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/synth/SynthCoreModule.h"
#include "tests/HostApiFixture.h"

#include <memory>
#include <vector>

namespace tonvexa::test
{
struct SynthModuleFixture
{
    static constexpr int kSlot = 5;

    HostApiFixture host;
    juce::String error;
    std::unique_ptr<VSTHostProcessor> processor;
    SynthCoreModule* module = nullptr;
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;

    // [message] The module of a catalogue name, built with the given load data.
    SynthCoreModule& Make (const char* identifier, const LoadData& data = {})
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = identifier;
        d.name = identifier;
        error.clear();
        processor.reset (CreateVST (*host.api, *host.engine, d, data, kSlot, error));
        auto* hostProcessor = dynamic_cast<ModuleHostProcessor*> (processor.get());
        module = hostProcessor != nullptr ? dynamic_cast<SynthCoreModule*> (hostProcessor->GetModule()) : nullptr;
        return *module;
    }

    ModuleHostProcessor& Host() { return dynamic_cast<ModuleHostProcessor&> (*processor); }
    ParameterBlock& Stored() { return host.Stored()[kSlot]; }
    ParameterBlock& Live() { return host.Live()[kSlot]; }

    // The stored nodes reach the audio thread as after a patch load.
    void Publish()
    {
        host.player->ApplyStoredParameters();
        host.player->PublishParameterBlocks();
    }

    void Prepare (int rate)
    {
        block.sampleCount = 128;
        Host().PrepareToRun (rate, 128);
        Publish();
    }

    // One block through the host processor; the block starts as mono noise that the module
    // must replace.
    DedoridFrame* Run()
    {
        auto* mono = block.MakeMono();
        for (int n = 0; n < 256; ++n)
            mono->samples[n] = (float) ((n * 7919) % 13) * 0.1f - 0.6f;
        return Host().ProcessAudio (block, &frame, nullptr);
    }

    // One voice started (age 1) at a note with a current pitch.
    DedoridFrame::Voice& StartVoice (int nid, int note, float pitch, float pressure = 100.0f, int string = -1)
    {
        auto& v = frame.voices[frame.voiceCount++];
        v.Start (nid, note, pitch, pressure, 0.5f, 0, string);
        return v;
    }

    // Every voice one block older, at its current pitch (or a new one).
    void Age (float pitch = 0.0f)
    {
        for (int i = 0; i < frame.voiceCount; ++i)
        {
            auto& v = frame.voices[i];
            const float p = pitch > 0.0f ? pitch : v.pitch.Current();
            v.PushValues (p, p, v.pressure.Current(), 0.5f);
        }
    }

    // `blocks` blocks of the held frame (aged after each), the stereo output appended.
    void Render (int blocks, std::vector<float>& left, std::vector<float>& right)
    {
        for (int b = 0; b < blocks; ++b)
        {
            Run();
            left.insert (left.end(), block.stereo->left, block.stereo->left + block.sampleCount);
            right.insert (right.end(), block.stereo->right, block.stereo->right + block.sampleCount);
            Age();
        }
    }
};
} // namespace tonvexa::test
