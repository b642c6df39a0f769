#pragma once

// Per-sample-rate holder through which the output processing owns and runs one chain's
// resynthesis equaliser. The output processing keeps three (one per chain) and replaces all
// of them whenever the sample rate changes. The equaliser is built the first time the chain
// needs it and rebuilt when the rate or the deep buffer's variant changes.

#include "engine/BraskelWiring.h"

#include <memory>

class AmpUnit
{
public:
    // [prepare or audio] No equaliser yet.
    explicit AmpUnit (double sampleRate) noexcept;
    ~AmpUnit();
    AmpUnit (const AmpUnit&) = delete;
    AmpUnit& operator= (const AmpUnit&) = delete;

    // [audio] The deep stage of a chain: without a shaping module the deep buffer's mono
    // samples (shifted by the chain's mono shifter when the shift is active) go to both
    // channels; with one the equaliser resynthesises the stereo output and the
    // resynthesis-ran flag is set. Afterwards the chain state holds the equaliser's curves.
    void RunDeepStage (DeepBuffer* deep, const DedoridFrame& frame, BraskelWiring::ChainState& state,
                       StereoBuffer& output, ChainContext* context, DedoridPlayer& player,
                       bool& resynthesisRan) noexcept;

    AbstractResynthEQ* GetEqualiser() const noexcept { return equaliser.get(); }
    double GetSampleRate() const noexcept { return sampleRate; }
    int GetBuiltWithFlag() const noexcept { return builtWithFlag; }

private:
    std::unique_ptr<AbstractResynthEQ> equaliser;
    int builtWithFlag = -1;
    double builtAtRate = 0.0;
    double sampleRate = 0.0;
    DedoridAudioBlock monoBlock { 128 };
};
