#pragma once

// Both core-driven synth modules for the synth fuzz targets, made anew for each input through
// the module factory, in slots 5 and 6 of one host API over a real engine, and prepared at
// 44.1 kHz.
//
// The engine, player and host API are made once for the run: building a player (its parameter
// banks are megabytes of memory, zeroed and first touched under the sanitizers) took about
// 60 ms, almost all of an input. Each input's modules start from the slot parameters a new
// player holds, so a finding still replays from its input alone.

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "modules/synth/SynthCoreModule.h"
#include "tests/HostApiFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace synth_fuzz
{
// [message] The host every input's modules live on; never destroyed (at exit the framework's
// own statics may already be gone).
inline tonvexa::test::HostApiFixture& Host()
{
    static tonvexa::test::HostApiFixture* host = [] {
        tonvexa::fuzz::UseScratchDataFolder();
        return new tonvexa::test::HostApiFixture();
    }();
    return *host;
}

// One synth module in a slot of the shared host, with its own note frame and output block.
struct Synth
{
    const int slot;
    std::unique_ptr<VSTHostProcessor> processor;
    SynthCoreModule* module = nullptr;
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;

    // [message] The slot's parameters as a new player holds them, then the module of a
    // catalogue name built there and prepared at 44.1 kHz.
    Synth (const char* identifier, int slotIndex) : slot (slotIndex)
    {
        auto& host = Host();
        tonvexa::fuzz::ResetSlot (*host.player, slot);
        juce::PluginDescription d;
        d.fileOrIdentifier = identifier;
        d.name = identifier;
        juce::String error;
        processor.reset (CreateVST (*host.api, *host.engine, d, LoadData {}, slot, error));
        auto* hostProcessor = dynamic_cast<ModuleHostProcessor*> (processor.get());
        module = hostProcessor != nullptr ? dynamic_cast<SynthCoreModule*> (hostProcessor->GetModule()) : nullptr;
        if (module == nullptr)
            std::abort();
        block.sampleCount = 128;
        hostProcessor->PrepareToRun (44100, 128);
        Publish();
    }

    // The slot's stored nodes reach its live block, as after a patch load (the module reads
    // only its own slot's block).
    void Publish() { tonvexa::fuzz::PublishSlot (Host().Live(), Host().Stored(), slot); }

    // [audio] Plays one block with a note sounding after whatever the input did to the
    // module; the core's program must never give audio that is not a number. The block
    // starts as mono noise that the module must replace.
    void PlayBlock()
    {
        frame.voiceCount = 0;
        frame.voices[frame.voiceCount++].Start (TakeNoteId(), 60, 60.3f, 100.0f, 0.5f, 0, -1);
        Publish();
        auto* mono = block.MakeMono();
        for (int n = 0; n < 256; ++n)
            mono->samples[n] = (float) ((n * 7919) % 13) * 0.1f - 0.6f;
        dynamic_cast<ModuleHostProcessor&> (*processor).ProcessAudio (block, &frame, nullptr);
        for (int n = 0; n < block.sampleCount; ++n)
            if (! std::isfinite (block.stereo->left[n]) || ! std::isfinite (block.stereo->right[n]))
                std::abort();
    }
};

struct Modules
{
    Synth jx10 { "JX10 AM Synth", 5 };
    Synth dx10 { "DX10 FM Synth", 6 };
};

// [message] Fresh modules for each input, so that a crash replays from its input alone.
inline std::unique_ptr<Modules> Make()
{
    return std::make_unique<Modules>();
}
} // namespace synth_fuzz
