/*
 * Builds a resonator bank on the band layout of BandCentre and BandWidthValue, then reads it block
 * by block as the absolute values of its complex band outputs. A bank is tied to the rate given to
 * MakeBank.
 */
#include "modules/audio/amp/ResonatorBands.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ResonatorBank.h"

#include <complex>

namespace resonator_tracker
{
std::unique_ptr<ResonatorBank384> MakeBank (int rate, double widthScale, double widthLimit)
{
    if (rate <= 0)
        return nullptr;
    double frequencies[kBands];
    double widths[kBands];
    for (int i = 0; i < kBands; ++i)
    {
        frequencies[i] = (double) BandCentre (i);
        widths[i] = BandWidthValue (i, (double) rate, widthScale, widthLimit);
    }
    auto bank = std::make_unique<ResonatorBank384>();
    bank->bandwidthTable = widths;
    bank->Configure (frequencies, kBands, 3, (float) rate);
    bank->bandwidthTable = nullptr; // read by Configure only; the table lives on this stack
    return bank;
}

void FeedAndMeasure (ResonatorBank384& bank, const DedoridAudioBlock& block, float* magnitudes) noexcept
{
    if (block.format == DedoridAudioBlock::Mono && block.mono != nullptr && block.sampleCount == 128)
        bank.Update (block.mono->samples, 128);
    // The read happens even when the block was not fed, so magnitudes then reflect what the bank
    // already held.
    std::complex<float> bands[kBands];
    bank.ReadBands (bands, kBands);
    for (int i = 0; i < kBands; ++i)
        magnitudes[i] = std::abs (bands[i]);
}
} // namespace resonator_tracker
