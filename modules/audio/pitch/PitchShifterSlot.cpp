/*
 * Smooths the requested shift once per block, then feeds the block to the shifter, reads as many
 * frames back over it and moves the shifter's window on, in that order.
 */
#include "modules/audio/pitch/PitchShifterSlot.h"

#include "framework/DedoridAudioBlock.h"
#include "modules/audio/pitch/BungeeShifter.h"

PitchShifterSlot::PitchShifterSlot() : shifter (std::make_unique<BungeeShifter> (1, 0))
{
}

PitchShifterSlot::~PitchShifterSlot() = default;

void PitchShifterSlot::Reset() noexcept
{
    rate = 0.0;
    shifter->Reset (0);
}

void PitchShifterSlot::Prepare (int, double sampleRate) noexcept
{
    rate = sampleRate;
    shifter->Reset ((int) sampleRate);
}

void PitchShifterSlot::Process (MonoBuffer& buffer, float, float shiftSemitones) noexcept
{
    if (buffer.sampleCount != BungeeShifter::kBlock || rate <= 0.0)
        return;
    // Closes 5 % of the gap per block: from 0 towards 12 it gives 0.6, then 1.17.
    smoothedShift = (float) (0.95 * (double) smoothedShift + 0.05 * (double) shiftSemitones);
    shifter->FeedBlock (buffer, smoothedShift);
    shifter->ReadFrames (buffer.samples, BungeeShifter::kBlock);
    shifter->AdvanceWindowStart (BungeeShifter::kBlock);
}
