/*
 * Fakes the player behind the DedoridActor interface, so a test can drive the engine and then read
 * what arrived. Each Process call overwrites the single-value fields and keeps the newest buffer
 * of its format, while allControllers gathers controller pairs across calls until its reserved
 * room is used up. Prepare and Suspend only leave a trace of having been called. Nothing here
 * resets the fields, so a fresh count needs a new probe or a comparison with an earlier reading.
 */
#pragma once

// A stand-in for the engine's player: records what the engine hands it each block and,
// when asked, passes the input audio to the output so the audio road can be measured.

#include "engine/DedoridActor.h"
#include "framework/DedoridAudioBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>
#include <vector>

namespace tonvexa::test
{
struct ProbePlayer final : public DedoridActor
{
    static constexpr int maxRecorded = 64;

    int Process (DedoridAudioBlock& input, StereoBuffer& output, int programChange,
                 std::span<const ControllerPair> controllers,
                 const juce::AudioPlayHead::PositionInfo* position, int blockIndex, int sampleRate) noexcept override
    {
        ++calls;
        lastProgramChange = programChange;
        lastBlockIndex = blockIndex;
        lastRate = sampleRate;
        // Only the pointer is kept, so it may be followed only while the caller's PositionInfo
        // still exists.
        lastPosition = position;
        lastFormat = (int) input.format;
        lastControllerCount = (int) controllers.size();
        // At most 16 pairs are kept here, while lastControllerCount holds the full number; after a
        // shorter list the later entries still show pairs from earlier calls.
        for (size_t i = 0; i < controllers.size() && i < recordedControllers.size(); ++i)
            recordedControllers[i] = controllers[i];
        // Stops at the capacity reserved in the constructor, so push_back never reallocates inside
        // this noexcept call.
        if (controllers.size() > 0 && allControllers.size() < allControllers.capacity())
            for (const auto& pair : controllers)
                if (allControllers.size() < allControllers.capacity())
                    allControllers.push_back (pair);
        if (input.format == DedoridAudioBlock::EightChannel && input.eightChannel != nullptr)
            lastEight = *input.eightChannel;
        if (input.format == DedoridAudioBlock::Mono && input.mono != nullptr)
            lastMono = *input.mono;

        if (passThrough)
        {
            for (int i = 0; i < input.sampleCount; ++i)
            {
                float left = 0.0f, right = 0.0f;
                if (input.format == DedoridAudioBlock::Mono)
                    left = right = input.mono->samples[i];
                else if (input.format == DedoridAudioBlock::Stereo)
                {
                    left = input.stereo->left[i];
                    right = input.stereo->right[i];
                }
                else if (input.format == DedoridAudioBlock::EightChannel)
                {
                    // Eight-channel input is passed on through its first pair alone.
                    left = input.eightChannel->pairs[0].first[i];
                    right = input.eightChannel->pairs[0].second[i];
                }
                output.left[i] = left;
                output.right[i] = right;
            }
        }
        return 1;
    }

    void Prepare (int rate) override { preparedRate = rate; }
    void Suspend() override { ++suspends; }

    ProbePlayer() { allControllers.reserve (4096); }

    bool passThrough = false;
    int calls = 0;
    int preparedRate = 0;
    int suspends = 0;
    int lastProgramChange = -2;
    int lastBlockIndex = -2;
    int lastRate = 0;
    int lastFormat = -1;
    int lastControllerCount = 0;
    const juce::AudioPlayHead::PositionInfo* lastPosition = nullptr;
    std::array<ControllerPair, 16> recordedControllers {};
    std::vector<ControllerPair> allControllers;
    EightChannelBuffer lastEight;
    MonoBuffer lastMono;
};
} // namespace tonvexa::test
