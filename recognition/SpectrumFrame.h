#pragma once

// The per-hop spectrum record of the monophonic recognizer: the amplitude spectrum of the hop
// and its logarithmically compressed view. A value record of about 8 kB that lives for one hop
// on the analysis thread.
struct SpectrumFrame
{
    static constexpr int kBins = 1024;

    double binWidth = 0.0;          // sample rate / FFT size in Hz
    float amplitude[kBins] = {};    // 2·|X(k)| of the Welch-windowed frame; bin 0 set to 0
    float compressed[kBins] = {};   // max(0, (ln(amplitude/3 + e⁻¹) + 1) / 1.5); bin 0 set to 0

    // [worker] Derives compressed from the amplitudes the spectrum slot wrote, then clears bin 0
    // of both. One logarithm per bin, in double precision; allocates nothing.
    void Derive() noexcept;
};
