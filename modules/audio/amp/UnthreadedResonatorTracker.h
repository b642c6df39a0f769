#pragma once

// The resonator-bank pitch analysis as two plain operations of a module without a thread or a
// panel of its own: preparation for a sample rate, and the analysis of one 128-sample block
// into a note frame. Its bands are four times as wide as their spacing (at least R / 1000 Hz).
//
// Threads: PrepareTracking on the thread that prepares the module, before any block;
// AnalyseBlock on the audio thread (it allocates nothing).

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/ResonatorBank.h"
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include <memory>

class DedoridAudioBlock;

struct UnthreadedResonatorTracker : DedoridModule
{
    static constexpr int kBlockSize = 128;

    // [loader] A tracker module (kind 6), not prepared: no bank, sample rate 0; the output
    // frame cleared with a block duration of 3 ms.
    explicit UnthreadedResonatorTracker (ModuleAPI& api);
    ~UnthreadedResonatorTracker() override;

    // [prepare] Builds a new bank for the rate (384 bands from 80 Hz to 6000 Hz, three
    // sub-resonators each) in place of the previous one. Rates of 0 or below leave the
    // tracker not prepared.
    void PrepareTracking (int rate);
    // [audio] Feeds a mono block into the bank (other formats are not fed and the bank's
    // previous state is analysed) and updates the output frame from the tracked pitches.
    // Null when not prepared or the block does not hold 128 samples.
    DedoridFrame* AnalyseBlock (const DedoridAudioBlock* block) noexcept;

    resonator_tracker::ResonatorPitchAnalyzer analyzer;
    DedoridFrame outputFrame;
    float bandMagnitudes[resonator_tracker::kBands] {};
    float pitchDisplay[256] {};
    std::unique_ptr<ResonatorBank384> bank;
    int sampleRate = 0;
};
