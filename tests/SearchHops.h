#pragma once

// The recognizers' front end and candidate search run over test audio, hop by hop, outside
// a recognizer: for tests that look at what the search finds in each hop.

#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/STFT.h"
#include "recognition/SpectrumFrame.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tonvexa::test
{
// The two analysis set-ups: the monophonic recognizer's (frame 1152·f, samples × 2 × 0.33,
// exponent 18) and the polyphonic one's (frame 2048·f, samples × 0.33, exponent 8).
struct SearchSetUp
{
    const char* name;
    int baseFrame;
    float gain;
    int exponent;
};
inline constexpr SearchSetUp kMonoSearch { "mono", 1152, 0.66f, 18 };
inline constexpr SearchSetUp kPolySearch { "poly", 2048, 0.33f, 8 };

// Runs the front end and FindPitchCandidates (with the given threshold) over audio that the
// tracker module scales by 0.1, in 256-sample blocks, and calls hop(seconds at the end of
// the hop, search) after every analysed hop. False when the rate is not supported.
template <typename Hop>
bool ForEachSearchHop (const std::vector<float>& audio, int rate, const SearchSetUp& setUp, float threshold, Hop&& hop)
{
    int baseRate = 0, factor = 0;
    if (! GuitarSpectrumProcessor::FindRateFamily (rate, baseRate, factor))
        return false;
    GuitarSpectrumProcessor processor (GuitarSpectrumProcessor::FrameLengthFor (baseRate, factor, setUp.baseFrame),
                                       256 * factor, 8192 * factor);
    auto frame = std::make_unique<SpectrumFrame>();
    auto search = std::make_unique<PitchCandidateSearch>();
    std::vector<float> block (256);
    for (std::size_t start = 0; start + 256 <= audio.size(); start += 256)
    {
        for (std::size_t i = 0; i < 256; ++i)
            block[i] = audio[start + i] * 0.1f;
        processor.stft->Push (block.data(), 256, setUp.gain);
        processor.samplesSinceTransform += 256;
        if (processor.samplesSinceTransform < processor.hop)
            continue;
        processor.samplesSinceTransform = 0;
        processor.stft->TransformWindowed (frame->amplitude, 1024);
        frame->Derive();
        FindPitchCandidates (*search, frame->amplitude, baseRate, setUp.exponent, threshold);
        hop (double (start + 256) / rate, *search);
    }
    return true;
}
} // namespace tonvexa::test
