/*
 * Turns a real sample into a complex one by running it through twelve parallel one-pole complex
 * sections and summing their states. Setup scales a fixed prototype to the rate, and Process then
 * advances one channel by one sample. Coefficients are shared by all channels, while each channel
 * has its own states.
 */
#include "modules/synth/HilbertFilter.h"

#include <algorithm>
#include <cmath>

namespace hilbert_detail
{
// Prototype sections (residue, pole) and direct term, for f = 1.
constexpr double kResidue[HilbertFilter::kSections][2] = {
    { -0.000224352093802, 0.00543499018201 }, { 0.0107500557815, -0.0173890685681 },
    { -0.0456795873917, 0.0229166931429 },    { 0.11282500582, 0.00278413661237 },
    { -0.208067578452, -0.104628958675 },     { 0.28717837501, 0.33619239719 },
    { -0.254675294431, -0.683033899655 },     { 0.0481081835026, 0.954061589374 },
    { 0.227861357867, -0.891273574569 },      { -0.365411839137, 0.525088317271 },
    { 0.280729061131, -0.155131206606 },      { -0.0935061787728, 0.00512245855404 },
};
// Row i belongs with row i of kResidue. The real parts are all negative, so each section decays.
constexpr double kPole[HilbertFilter::kSections][2] = {
    { -0.00495335976478, 0.0092579876872 }, { -0.017859491302, 0.0273493725543 },
    { -0.0413714373155, 0.0744756910287 },  { -0.0882148408885, 0.178349677457 },
    { -0.17922965812, 0.39601340223 },      { -0.338261800753, 0.829229533354 },
    { -0.557688699732, 1.61298538328 },     { -0.735157736148, 2.79987398682 },
    { -0.719057381172, 4.16396166128 },     { -0.517871025209, 5.29724826804 },
    { -0.280197469471, 5.99598602388 },     { -0.0852751354531, 6.3048492377 },
};
constexpr double kDirect = 0.000262057212648;
} // namespace hilbert_detail

HilbertFilter::HilbertFilter (double sampleRate, int channels, double passbandGain) : gain (passbandGain)
{
    // At least one channel is made, which the clamp in Process relies on.
    states.resize ((size_t) std::max (channels, 1));
    Setup (sampleRate);
}

double HilbertFilter::Scale (double sampleRate) noexcept
{
    // Gives about 0.417 at 48000; below roughly 43.5 kHz, or without a valid rate, the limit of
    // 0.46 applies.
    return sampleRate > 0.0 ? std::min (20000.0 / sampleRate, 0.46) : 0.46;
}

// Clears every channel's memory, so a call in mid-stream breaks the signal's continuity.
void HilbertFilter::Setup (double sampleRate) noexcept
{
    using namespace hilbert_detail;
    const double f = Scale (sampleRate);
    direct = 2.0 * kDirect * gain * f;
    for (int i = 0; i < kSections; ++i)
    {
        residue[(size_t) i] = { kResidue[i][0] * f * gain, kResidue[i][1] * f * gain };
        // The exponential of the scaled pole, split into its size and its rotation per sample.
        pole[(size_t) i] = std::exp (kPole[i][0] * f) * std::complex<double> (std::cos (kPole[i][1] * f),
                                                                             std::sin (kPole[i][1] * f));
    }
    for (auto& set : states)
        set.fill ({ 0.0, 0.0 });
}

std::complex<double> HilbertFilter::Process (double x, int channel) noexcept
{
    // An index out of range falls back to the nearest channel.
    auto& s = states[(size_t) std::clamp (channel, 0, (int) states.size() - 1)];
    // The direct term is real, so it adds nothing to the imaginary part.
    double re = direct * x;
    double im = 0.0;
    for (int i = 0; i < kSections; ++i)
    {
        // Written out rather than through std::complex's operator*, which checks for
        // infinities on every product.
        const double pr = pole[(size_t) i].real(), pi = pole[(size_t) i].imag();
        const double sr = s[(size_t) i].real(), si = s[(size_t) i].imag();
        const double nr = residue[(size_t) i].real() * x + pr * sr - pi * si;
        const double ni = residue[(size_t) i].imag() * x + pr * si + pi * sr;
        s[(size_t) i] = { nr, ni };
        re += nr;
        im += ni;
    }
    return { re, im };
}
