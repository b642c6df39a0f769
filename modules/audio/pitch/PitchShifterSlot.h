#pragma once

// The output stage's mono pitch shifter: a BungeeShifter behind a smoothed shift. The output
// processing mixes a block to mono and hands it here with its transposition in semitones.
//
// The shifter is made once with the slot (off the audio thread); Prepare only resets it in
// place for the rate, so a rate change costs no allocation and still restarts from silence.

#include <memory>

struct MonoBuffer;
class BungeeShifter;

class PitchShifterSlot
{
public:
    // [message] Rate 0 (not prepared: blocks pass unchanged), smoothed shift 0; makes the
    // shifter's storage.
    PitchShifterSlot();
    ~PitchShifterSlot();
    PitchShifterSlot (const PitchShifterSlot&) = delete;
    PitchShifterSlot& operator= (const PitchShifterSlot&) = delete;

    // [audio] Back to not prepared (blocks pass); the storage stays until destruction.
    void Reset() noexcept;
    // [audio] Stores the rate and resets the shifter for it: its output restarts from silence.
    // The smoothed shift is kept. The note is not used (the shifter needs no reference note).
    void Prepare (int note, double sampleRate) noexcept;
    // [audio] A 128-sample buffer only (others pass unchanged, the smoothing untouched):
    // smoothed = 0.95 x smoothed + 0.05 x shift, then the buffer is shifted in place by the
    // smoothed amount (limited to +-12 semitones). The first blocks come out silent.
    void Process (MonoBuffer& buffer, float unused, float shiftSemitones) noexcept;

    double GetSampleRate() const noexcept { return rate; }
    float GetSmoothedShift() const noexcept { return smoothedShift; }
    const BungeeShifter& GetShifter() const noexcept { return *shifter; }

private:
    double rate = 0.0;
    float smoothedShift = 0.0f;
    std::unique_ptr<BungeeShifter> shifter;
};
