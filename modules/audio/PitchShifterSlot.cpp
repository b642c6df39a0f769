#include "modules/audio/PitchShifterSlot.h"

#include "framework/DedoridAudioBlock.h"

void MonoStretcher::Prepare (int openStringNote, double sampleRate) noexcept
{
    openNote = openStringNote;
    rate = sampleRate;
}

void MonoStretcher::Process (float*, int, float, float) noexcept
{
    // The string shifter of the audio effect modules goes here; until it exists the channel
    // passes unchanged.
}

void PitchShifterSlot::Reset() noexcept
{
    smoothedShift = 0.0f;
}

void PitchShifterSlot::Prepare (int, double sampleRate) noexcept
{
    rate = sampleRate;
    smoothedShift = 0.0f;
}

void PitchShifterSlot::Process (MonoBuffer& buffer, float, float shiftSemitones) noexcept
{
    if (buffer.sampleCount != 128)
        return;
    smoothedShift = 0.95f * smoothedShift + 0.05f * shiftSemitones;
    // The one-channel shifter of the audio effect modules goes here; until it exists the
    // samples pass unchanged.
}
