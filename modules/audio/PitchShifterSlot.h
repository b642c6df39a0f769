#pragma once

// The output stage's pitch shifters: one per string for eight-channel string audio and one for
// a mono chain. The shifting itself belongs to the audio effect modules and is not built yet:
// these hold the interface the output stage calls and leave the samples unchanged.

#include <memory>

struct MonoBuffer;

// Pitch-shifts one string channel, guided by the played note.
class MonoStretcher
{
public:
    MonoStretcher() = default;
    MonoStretcher (const MonoStretcher&) = delete;
    MonoStretcher& operator= (const MonoStretcher&) = delete;

    // [audio] Initialises the shifter for the open string's period range at the rate.
    void Prepare (int openStringNote, double sampleRate) noexcept;
    // [audio] Shifts the samples in place by the shift in semitones (clamped to +-24, below 0.1
    // in magnitude treated as 0), guided by the played note. Not built yet: samples unchanged.
    void Process (float* samples, int count, float playedNote, float shiftSemitones) noexcept;

    int GetOpenStringNote() const noexcept { return openNote; }
    double GetSampleRate() const noexcept { return rate; }

private:
    int openNote = 0;
    double rate = 0.0;
};

// A holder for one single-channel shifter with a smoothed shift.
class PitchShifterSlot
{
public:
    // [any] Empty holder.
    PitchShifterSlot() = default;
    PitchShifterSlot (const PitchShifterSlot&) = delete;
    PitchShifterSlot& operator= (const PitchShifterSlot&) = delete;

    // [audio] Destroys the owned shifter.
    void Reset() noexcept;
    // [audio] Stores the rate and makes a new one-channel shifter (the note is not used).
    void Prepare (int note, double sampleRate) noexcept;
    // [audio] Smooths the shift (0.95 x previous + 0.05 x new) and shifts a 128-sample mono
    // buffer in place (clamped to +-12 semitones); other sizes are left alone. Not built yet:
    // only the smoothing runs, samples unchanged.
    void Process (MonoBuffer& buffer, float unused, float shiftSemitones) noexcept;

    double GetSampleRate() const noexcept { return rate; }
    float GetSmoothedShift() const noexcept { return smoothedShift; }

private:
    double rate = 0.0;
    float smoothedShift = 0.0f;
};
