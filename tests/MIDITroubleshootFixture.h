#pragma once

// A MIDI troubleshooter in player slot 5 of a real engine and player, behind a per-module host
// API, and six guitar strings each holding one note that bends, presses and brightens from
// block to block (what an MPE receiver gets one channel each for).

#include "modules/midi/MIDITroubleshootModule.h"
#include "tests/SlotPlayerFixture.h"

#include <cmath>
#include <memory>

namespace tonvexa::test
{
struct MIDITroubleshootFixture : SlotPlayerFixture
{
    static constexpr int kSlot = 5;
    static constexpr int kStrings = 6;
    static constexpr int kOpenStrings[kStrings] { 40, 45, 50, 55, 59, 64 };

    std::unique_ptr<MIDITroubleshootModule> module;

    MIDITroubleshootFixture() : SlotPlayerFixture (Wrapper::wrapperType_VST3, kSlot) {}

    // The module as the factory makes it (no load data), prepared for 48 kHz, the stored
    // parameters published to the live block as the player would.
    MIDITroubleshootModule& Make()
    {
        juce::PluginDescription description;
        description.name = "MIDI Troubleshooter";
        module = std::make_unique<MIDITroubleshootModule> (*api, *engine, description);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    // One block as the slot runs it: Process, then ProcessAudio; the frame the chain gets.
    DedoridFrame* Run (DedoridFrame& frame)
    {
        DedoridFrame* taken = module->Process (&frame);
        return module->ProcessAudio (&block, taken);
    }

    // Block `step` of the six strings: every note starts at step 0 (age 1) and from then on
    // bends up to half a semitone and back, with its own pressure and brightness.
    static void SixBendingStrings (DedoridFrame& frame, int step) noexcept
    {
        frame.blockMs = 128.0f / 48.0f;
        if (step == 0)
            frame.voiceCount = 0;
        for (int s = 0; s < kStrings; ++s)
        {
            const float key = (float) kOpenStrings[s];
            const float phase = 0.05f * (float) step + (float) s;
            const float pitch = key + 0.5f * std::sin (phase);
            const float pressure = 20.0f + 10.0f * (float) s + 5.0f * std::sin (0.3f * phase);
            const float brightness = 0.05f + 0.08f * (float) s;
            if (step == 0)
            {
                auto& v = frame.voices[frame.voiceCount++];
                v.Start (100 + s, kOpenStrings[s], key, pressure, brightness, 0, s);
            }
            else
                frame.voices[s].PushValues (pitch, pitch, pressure, brightness);
        }
    }
};
} // namespace tonvexa::test
