#pragma once

// What both resonator trackers do with their bank: build it for a rate over the 384-band layout,
// and turn one block into band magnitudes.

#include "framework/ResonatorBank.h"
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include <memory>

class DedoridAudioBlock;

namespace resonator_tracker
{
// [preparing thread] A bank over the 384 band centres with width values
// min(widthScale * rate / spacing, widthLimit) and three sub-resonators per band; null for a
// rate of 0 or below. Allocates.
std::unique_ptr<ResonatorBank384> MakeBank (int rate, double widthScale, double widthLimit);

// [tracking] Feeds a mono 128-sample block into the bank (other formats are not fed) and
// writes the 384 band magnitudes; allocates nothing.
void FeedAndMeasure (ResonatorBank384& bank, const DedoridAudioBlock& block, float* magnitudes) noexcept;
} // namespace resonator_tracker
