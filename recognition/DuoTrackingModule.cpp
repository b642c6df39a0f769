/*
 * Measures one audio channel with banks of resonators spaced evenly in log frequency, and turns
 * the peaks into input for the tracking base. Prepare builds the banks, ProcessAudio feeds them
 * and copies their magnitudes into member arrays, and SpectrumAt reads the array left by the
 * latest block. Until Prepare has run there are no banks and the magnitudes stay zero.
 */
#include "recognition/DuoTrackingModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"

#include <algorithm>
#include <cmath>
#include <complex>

DuoTrackingModule::DuoTrackingModule (ModuleAPI& api, int lowest, int limit, float low, float high, bool secondBankFlag,
                                      double divisor)
    : MinimalTrackingModule (api, lowest, limit),
      lowHz (low),
      highHz (high),
      useFirstBank (secondBankFlag ? 1 : 0),
      bandwidthDivisor (divisor)
{
}

DuoTrackingModule::~DuoTrackingModule() = default;

double DuoTrackingModule::BandCentre (int i) const noexcept
{
    // The exponent runs from 0 at band 0 to 1 at band 255, so neighbouring bands share one ratio.
    // With 100 to 3200 Hz, band 51 lies at 100 * 32^0.2 = 200 Hz.
    return lowHz * std::pow (static_cast<double> (highHz) / lowHz, i / 255.0);
}

void DuoTrackingModule::Prepare (std::uint8_t, int rate, int)
{
    sampleRate = rate;
    double centres[kBands];
    for (int i = 0; i < kBands; ++i)
    {
        centres[i] = BandCentre (i);
        // At 48000 Hz, a spacing of 4 Hz and a divisor of 10 this gives 1200, so the banks get
        // 1200 and 800. The second value is divided before it is clamped: 2400 gives 1500 and
        // 1500, not 1000.
        const double width = rate / (BandCentre (i + 1) - centres[i]) / bandwidthDivisor;
        firstWidths[i] = std::clamp (width, 10.0, 1500.0);
        secondWidths[i] = std::clamp (width / 1.5, 10.0, 1500.0);
    }
    auto make = [&] (const double* widths) {
        auto bank = std::make_unique<ResonatorBank256>();
        // The table is lent for Configure only and withdrawn before the bank is handed over, so it
        // must be set first.
        bank->bandwidthTable = widths;
        bank->Configure (centres, kBands, 3, static_cast<float> (rate));
        bank->bandwidthTable = nullptr;
        return bank;
    };
    firstBank = useFirstBank != 0 ? make (firstWidths) : nullptr;
    secondBank = make (secondWidths);
}

void DuoTrackingModule::ReadMagnitudes (const ResonatorBank256& bank, float* out) noexcept
{
    std::complex<float> bands[kBands];
    bank.ReadBands (bands, kBands);
    for (int i = 0; i < kBands; ++i)
        out[i] = std::sqrt (bands[i].real() * bands[i].real() + bands[i].imag() * bands[i].imag());
}

float DuoTrackingModule::SpectrumAt (float hz) noexcept
{
    if (! (hz > 0.0f))
        return 0.0f;
    // The inverse of BandCentre. A result of 10.25 mixes three quarters of band 10 with one
    // quarter of band 11.
    const double q = 255.0 * std::log (hz / lowHz) / std::log (static_cast<double> (highHz) / lowHz);
    if (! (q > 0.0))
        return 0.0f;
    const int i = static_cast<int> (q);
    if (i > kBands - 2)
        return 0.0f;
    const double w = q - i;
    return static_cast<float> (secondMagnitudes[i] * (1.0 - w) + secondMagnitudes[i + 1] * w);
}

DedoridFrame* DuoTrackingModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    const float* input = ChannelSamples (block);
    if (input == nullptr)
        return nullptr;

    // An empty or oversized block leaves the banks untouched, but the peak search and the tracking
    // below still run on what they hold.
    if (block->sampleCount <= MonoBuffer::kCapacity && block->sampleCount > 0)
    {
        if (secondBank != nullptr)
            secondBank->Update (input, block->sampleCount);
        if (firstBank != nullptr)
            firstBank->Update (input, block->sampleCount);
    }
    if (secondBank != nullptr)
        ReadMagnitudes (*secondBank, secondMagnitudes);
    if (firstBank != nullptr)
        ReadMagnitudes (*firstBank, firstMagnitudes);

    const float* searched = useFirstBank != 0 ? firstMagnitudes : secondMagnitudes;
    peakCount = 0;
    for (int i = 1; i <= kBands - 2; ++i)
    {
        float position = 0.0f, amplitude = 0.0f;
        if (! IsSpectralPeak (searched, kBands, i, position, amplitude))
            continue;
        const float m = secondMagnitudes[i];
        const double hz = lowHz * std::pow (static_cast<double> (highHz) / lowHz, position / 255.0);
        // The peak's amplitude is held between m / 1.5 and m: with m = 0.9, 0.3 becomes 0.6 and
        // 1.2 becomes 0.9.
        peaks[peakCount++] = { static_cast<float> (hz), std::max (std::min (amplitude, m), m / 1.5f) };
    }
    std::sort (peaks, peaks + peakCount, [] (const SpectralPeak& a, const SpectralPeak& b) {
        // Equal amplitudes fall back to the lower frequency, so the choice of kept peaks does not
        // depend on the sort.
        return a.amplitude != b.amplitude ? a.amplitude > b.amplitude : a.frequency < b.frequency;
    });
    return TrackPeaks (peaks, std::min (peakCount, kKeptPeaks), incoming);
}

void DuoTrackingModule::Render (const Sprite&, const MouseState&, RenderLoop&)
{
    hostApi->SetColour (0xFF008000u);
}

PanelLayout& DuoTrackingModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 6.0f;
    return out;
}
