#pragma once

// What one loaded neural amp model is made of, per channel: a noise gate, the model processor
// and its smoothed levels (NAMChannelUnit), plus the holder of the units and of the tone stacks
// (NAMPimpl). A holder is built whole on a loading thread, handed to the neural amp's worker
// and, once replaced, freed on the message thread.
//
// The tone stacks of every kind are made with the holder, so that the worker can switch between
// them (each switch starts the chosen stack afresh) without allocating or freeing.

#include "modules/audio/amp/NoiseGate.h"
#include "modules/audio/amp/ToneStack.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace nam_processor
{
class NAMProcessor;
}

struct NAMChannelUnit
{
    static constexpr int kBlock = 128;

    // [loader] Builds the processor (which switches the model layer to its fast tanh).
    NAMChannelUnit();
    ~NAMChannelUnit();
    NAMChannelUnit (const NAMChannelUnit&) = delete;
    NAMChannelUnit& operator= (const NAMChannelUnit&) = delete;

    // [loader] Rate and block size 128 into the unit, the processor prepared and cleared, the
    // gate wired, then the model loaded; answers and stores the load's result.
    bool Load (double rate, const std::string& path);
    // [worker] One smoothing step of the input and output levels (parameter values 0..1); a
    // changed smoothed value goes to the processor as 40 v - 20 dB.
    void UpdateLevels (float input, float output) noexcept;
    // [worker] `count` (at most 128) samples in place: gate trigger, model into a cleared
    // scratch block, gate gain.
    void Process (float* samples, int count);

    float smoothedInput = 0.5f, smoothedOutput = 0.5f;
    float appliedInput = -0.5f, appliedOutput = -0.5f;
    float gateThreshold = -90.0f; // dB
    bool loaded = false;
    double sampleRate = 0.0;
    int blockSize = 0;
    std::unique_ptr<nam_processor::NAMProcessor> processor;
    dsp::noise_gate::Trigger gateTrigger;
    dsp::noise_gate::Gain gateGain;
    float scratch[kBlock] {};
};

struct NAMPimpl
{
    static constexpr int kUnitCount = 6;
    static constexpr int kToneStackChannels = 2;

    // [loader] Six units; the first `channels` (at most 6) load the model at `path` (a
    // ".bookmark" is first unpacked into the data folder's "Temp", see UnpackBookmark; when
    // that fails the units stay without a model). Once a unit refuses the file the later
    // units do not try it, so a bad file is reported once. No tone stack is chosen.
    NAMPimpl (int channels, double sampleRate, const std::string& path);
    ~NAMPimpl();
    NAMPimpl (const NAMPimpl&) = delete;
    NAMPimpl& operator= (const NAMPimpl&) = delete;

    // [any] Whether every unit below the channel count holds its model.
    bool IsLoaded() const noexcept;

    // [worker] Makes the stacks of both channels those of `choice` (0 none, 1 the basic stack,
    // 2..12 the circuit presets), started afresh, with bass, middle and treble set at once.
    void ChooseToneStacks (int choice, float bass, float middle, float treble) noexcept;

    NAMChannelUnit units[kUnitCount];
    int channelCount = 0;
    double sampleRate = 0.0;
    // The file the units read (the unpacked copy for a bookmark); empty when none was read.
    std::string modelFile;
    // Why the model did not load (a bookmark that could not be unpacked, or the first unit's
    // refusal of the file); empty when it loaded.
    std::string loadError;
    // Process-wide serial of this holder: the worker tells holders apart by it, never by address.
    std::uint64_t serial = 0;
    // The chosen stack of each channel (into the stacks below), or none.
    AbstractToneStack* toneStacks[kToneStackChannels] {};

private:
    BasicNamToneStack basicStacks[kToneStackChannels];
    ToneStack circuitStacks[kToneStackChannels];
};

// [loader] A ".nam.bookmark" file (a model, zstd-packed or plain) unpacked into the data
// folder's "Temp" as the bookmark's name without its last extension plus ".nam" ("Lead.nam
// .bookmark" -> "Lead.nam.nam"). A file of that name holding the same bytes is reused; one
// holding other bytes keeps them and the copy takes the first free name with a number in
// brackets ("Lead.nam (2).nam"). Answers the error text, empty on success with `unpacked` set.
[[nodiscard]] std::string UnpackBookmark (const std::string& bookmarkPath, std::string& unpacked);
