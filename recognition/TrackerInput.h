#pragma once

// The input stage the mono trackers share: their input gain applied to the instrument block in
// place (so every later module of the chain hears it too), and the level of the gained input.
// [audio or analysis] noexcept and allocation-free.

class DedoridAudioBlock;

// Multiplies the block's audio by gain: eight channels through ScaleEightChannelAudio, both
// sides of a stereo block, a mono block only when the gain is not 1; other formats stay.
void ApplyTrackerInputGain (DedoridAudioBlock& block, float gain) noexcept;

// Applies the gain, mixes the block to mono into `mono` (the block's sample count) and returns
// the root mean square of its first count samples (count > 0).
float GainedInputLevel (DedoridAudioBlock& block, float gain, float* mono, int count) noexcept;
