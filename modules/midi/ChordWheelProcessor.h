#pragma once

// "Chord Wheel": a processor without a module with two host parameters, a key in circle-of-
// fifths order ("Root") and a major/minor switch ("Mode"), saved as two little-endian float32.
// Its transformer's note operations do nothing, so the frame it hands on carries the input's
// events and no voices: no note passes the chord wheel.
//
// Threads: parameters are single int stores (relaxed atomics) from the host and the panel; the
// rest as MidiProcessor.

#include "modules/midi/MidiProcessor.h"

#include <atomic>

struct LoadData;

class ChordWheelProcessor final : public MidiProcessor
{
public:
    static constexpr int kParameters = 2;
    static constexpr int kRoots = 12;

    ChordWheelProcessor() = default;
    // [message or loader] A binary state in the load data goes to LoadState, else the
    // settings' state line; neither leaves C major.
    explicit ChordWheelProcessor (const LoadData& data);

    std::string GetName() override { return "Chord Wheel"; }
    std::string GetMaker() override { return "Korvane"; }

    int GetNumParameters() override { return kParameters; }
    // "Root", "Mode"; "" for any other index.
    std::string GetParameterName (int index) override;
    // Root / 11 (single precision), the mode; 0 for any other index.
    double GetParameterValue (int index) override;
    // Root = floor(11 v + 0.5), mode = floor(v + 0.5), with v held to 0..1 (NaN as 0).
    void SetParameterValue (int index, double value) override;
    // 0 to 1 with the flag set; steps 1/11 (single precision) and 1.
    void GetParameterRange (int index, double& minimum, double& maximum, double& step, bool& flag) override;
    // The twelve keys from "C" round the circle of fifths to "F"; "Major", "Minor".
    bool GetParameterChoices (int index, std::vector<std::string>& names) override;

    // [message] The two values as little-endian float32, "Root" first.
    void SaveState (juce::OutputStream& stream) override;
    // [message or loader] Exactly 8 bytes set both parameters (answers 1); any other size is
    // ignored (answers 0).
    int LoadState (const void* data, int size) override;
    // [message] The settings text: the state as its state line.
    bool Save (ByteBuffer& out, FileTree* files, bool deep) override;
    // [message or loader] The state line of the settings through LoadState; false without one.
    bool Load (const LoadData& data) override;

    // "Chord Wheel", format and category "RareRuzovir", "Korvane", "1.0", modified 1 February
    // 2015 01:01 local time, no instrument, 0 inputs and 0 outputs.
    void GetPluginDescription (juce::PluginDescription& description) override;

    int Root() const noexcept { return root.load (std::memory_order_relaxed); }
    int Mode() const noexcept { return mode.load (std::memory_order_relaxed); }

private:
    // Relaxed: each is a single value read on its own.
    std::atomic<int> root { 0 };
    std::atomic<int> mode { 0 };
};
