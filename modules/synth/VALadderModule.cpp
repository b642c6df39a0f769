/*
 * Runs block audio through one ladder with fixed settings. Prepare sets the rate and coefficients
 * and clears the state. ProcessAudio carries that state from block to block, so successive blocks
 * are filtered as one stream.
 */
#include "modules/synth/VALadderModule.h"

#include "framework/DedoridAudioBlock.h"

#include <algorithm>

VALadderModule::VALadderModule (ModuleAPI& api) : DedoridModule (api, 2) {}

VALadderModule::~VALadderModule() = default;

void VALadderModule::Prepare (uint8_t, int sampleRate, int)
{
    // A rate of 0 would make sampleTime infinite, so such a call keeps the previous settings.
    if (sampleRate <= 0)
        return;
    ladder.SetSampleRate ((double) sampleRate);
    ladder.ResetState();
    ladder.cutoffHz = 500.0;
    ladder.resonanceAdd = 0.0;
    ladder.SetResonance (0.1);
    ladder.mode = 0;
    ladder.saturationA = 0.1;
    ladder.saturationB = 1.0;
    // Comes last because it reads the rate, cutoff, resonance and mode set above.
    ladder.UpdateCoefficients();
}

DedoridFrame* VALadderModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    if (block->format == DedoridAudioBlock::Stereo && block->stereo != nullptr)
    {
        auto& s = *block->stereo;
        const int n = std::clamp (s.sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < n; ++i)
        {
            // One tick serves both channels; a second would advance the shared state twice per
            // sample.
            const float y = (float) ladder.Tick (s.left[i]);
            s.left[i] = y;
            s.right[i] = y;
        }
    }
    else if (block->format == DedoridAudioBlock::Mono)
    {
        // MakeMono gives a mono block without a buffer one of min(count, 256) zeroed samples.
        MonoBuffer* m = block->MakeMono();
        if (m == nullptr)
            return frame;
        const int n = std::clamp (m->sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < n; ++i)
            m->samples[i] = (float) ladder.Tick (m->samples[i]);
    }
    return frame;
}
