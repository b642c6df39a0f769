#pragma once

// The analytic signal of a real signal, sample by sample: twelve complex one-pole sections in
// parallel plus a direct term on the real part. The real and imaginary outputs lie 90 degrees
// apart over the audio band, so |z| is the instantaneous envelope and arg z the phase.
//
// The coefficients are a prototype scaled by f = min(20000 / rate, 0.46) (the cap applies
// below 43478 Hz). Analysis runs in double precision; one filter object can carry several
// independent channels that share the coefficients.
//
// Threads: construction on the message or loader thread (it sizes the channel states);
// Setup and Process allocate nothing and run on the audio thread.

#include <array>
#include <complex>
#include <vector>

class HilbertFilter
{
public:
    static constexpr int kSections = 12;

    // [message or loader] Coefficients for the rate, `channels` zeroed state sets.
    HilbertFilter (double sampleRate, int channels, double passbandGain);

    // [audio] The filter as freshly made for this rate (coefficients rebuilt, states zeroed);
    // the channel count stays.
    void Setup (double sampleRate) noexcept;

    // [audio] One real sample of `channel` in, the analytic sample (re, im) out.
    std::complex<double> Process (double x, int channel) noexcept;

    // [any] The scale f of the prototype at a rate: min(20000 / rate, 0.46).
    static double Scale (double sampleRate) noexcept;

    double Direct() const noexcept { return direct; }
    const std::array<std::complex<double>, kSections>& Residues() const noexcept { return residue; }
    const std::array<std::complex<double>, kSections>& Poles() const noexcept { return pole; }
    int Channels() const noexcept { return (int) states.size(); }

private:
    double gain = 2.0;
    double direct = 0.0;
    std::array<std::complex<double>, kSections> residue {};
    std::array<std::complex<double>, kSections> pole {};
    std::vector<std::array<std::complex<double>, kSections>> states;
};
