#pragma once

// The low-pass of every sampler voice: a four-stage transistor ladder in zero-delay-feedback
// form with soft saturation. The input and every stage pass through a rational tanh whose
// aliasing is reduced by first-order antiderivative averaging; each stage's implicit equation
// is solved by a few Newton steps. All arithmetic is in double precision; no allocation.
//
// Threads: a filter belongs to one voice on the audio thread. [audio]

class SamplerLadderFilter
{
public:
    // The sampler's set-up: cutoff min(0.49 * rate, 1000) Hz, zero state, resonance 0.4 (as a
    // 32-bit float), drive 0.312 with modulation 0.05, the fourth stage alone, two Newton steps.
    void Setup (float rate) noexcept;

    // Sets the cutoff, clamped to 0.49 * sampleRate, and the coefficients for it.
    void SetCutoff (float fc) noexcept;

    // One sample.
    float Process (float x) noexcept;

    float GetCutoff() const noexcept { return cutoff; }

    // The rational tanh approximation x (x² + 27) / (9x² + 27).
    static double Tanh (double x) noexcept;
    // An approximation of ln cosh x.
    static double LogCosh (double x) noexcept;

private:
    double Stage (int i, double x) noexcept;
    double Drive (double x) const noexcept;

    float cutoff = 1000.0f;
    float sampleRate = 48000.0f;
    double s[4] = {};
    double G = 0.0;
    double g = 0.0;
    double G4 = 0.0;
    double norm = 1.0;
    double k = 0.0;
    double w[4] = {};
    double prevX[4] = {};
    double prevF[4] = {};
    double prevDrive[4] = {};
    double prevIn = 0.0;
    double prevInF = 0.0;
    double prevInDrive = 0.0;
    double drive = 0.312;
    double driveMod = 0.05;
    bool driveModOn = true;
    double inputGain = 1.0;
    double mix[5] = { 0.0, 0.0, 0.0, 0.0, 1.0 };
    int newtonSteps = 2;
};
