#pragma once

// The analysis that turns one mono buffer into a Small Audio Model's frames: a first pass
// tracks a note through the 128-sample frames from harmonic sums over an STFT; a second pass
// measures, per frame of a tracked note, a fine pitch and the levels of its 128 harmonics and
// of the noise between them, with windows a few periods of the note long. A smoothing step
// takes a 5-frame median, averages within the model's bands and spreads each band's value.
//
// Threads: the builder's thread only; `progress` is the one value other threads read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class FFT;

namespace sam
{
constexpr int kAnalysisFftSize = 8192;
constexpr int kAnalysisBins = 4095;        // bins 0..4094 of every spectrum
constexpr int kMaxWindowLength = 4096;
constexpr int kRowBytes = 128;             // one level code per harmonic 0..127

// The per-item scratch of an analysis (about 25 MB: back-pointers and the smoothing's copy).
struct AnalysisWorkspace
{
    AnalysisWorkspace();

    int mode = 0;                 // 1: the note may only stay or rise; 0: each note on its own
    std::int64_t startOffset = 0; // samples skipped at the start of every second-pass window
    std::vector<float> spectrum;  // 8192 floats each
    std::vector<float> spectrum2;
    std::vector<float> spectrum3;
    std::vector<float> windowSamples;
    double cumulative[128] {};
    std::unique_ptr<std::uint8_t[]> backPointers; // kMaxFrames x 128
    std::unique_ptr<std::uint8_t[]> rowCopy;      // kMaxFrames x 128
};

// Stores the mode and the start offset and clears the window samples, the cumulative scores
// and the back-pointers.
void InitAnalysisWorkspace (AnalysisWorkspace& workspace, int mode, std::int64_t startOffset) noexcept;

// The first pass's STFT frame: round(4r / 80) samples (50 ms), or round(3r / 80) when that
// reaches 4096, at most 4096.
int AnalysisFrameLength (double sampleRate) noexcept;
// The second pass's window lengths for a note: A (fine pitch, 4 periods or 3), B (harmonic
// levels, 3 periods) and C (noise, 8 periods or 6), each at most 4096.
struct WindowLengths
{
    int a = 0, b = 0, c = 0;
};
WindowLengths SecondPassWindows (int note, double sampleRate) noexcept;

// A windowed magnitude spectrum of up to 4096 samples zero-padded to 8192 points.
class SpectrumAnalyser
{
public:
    enum Window
    {
        Hann,
        BlackmanHarris
    };
    SpectrumAnalyser (int length, Window window);
    ~SpectrumAnalyser();

    void Configure (int length) noexcept { configuredLength = length; }
    int GetLength() const noexcept { return configuredLength; }
    // out[k] = |X[k]| / N x 5 for k = 0..4094 of the windowed, zero-padded samples. False,
    // out untouched, when N is not the configured length or outside 1..4096.
    bool Analyse (const float* samples, int count, float* out) noexcept;

private:
    int configuredLength = 0;
    Window window = Hann;
    std::unique_ptr<FFT> fft;
    std::vector<float> input;
};

// The spectrum of an 8192-point transform at `hz`: linear between the two bins around it; 0
// above 20000 Hz or outside bins 1..4094.
float SpectrumAt (const float* spectrum, float hz, double sampleRate) noexcept;

// Analyses count samples at sampleRate, appending one entry per 128-sample frame (at most
// 100000) to the five vectors (which the caller passes empty) and writing the frames' rows of
// levelRows and noiseRows (kMaxFrames x 128 codes each, cleared by the caller). The low int32
// of noteHint, when positive, is the note of every frame. Windows that reach past the samples
// read zeros. Stops early, answering false, when `cancel` is set.
bool AnalyseSmallAudioModel (AnalysisWorkspace& workspace, std::int64_t noteHint, std::vector<float>& framePitch,
                             std::vector<std::int32_t>& frameNotes, std::vector<float>& frameFinePitch,
                             std::vector<float>& framePitchScore, std::vector<float>& frameLevel,
                             std::uint8_t* levelRows, std::uint8_t* noiseRows, const float* samples,
                             std::int64_t count, double sampleRate, std::atomic<float>& progress,
                             const std::atomic<bool>* cancel = nullptr);

// The 5-frame median of every row 2..99997, averaged within the bands, then each
// representative's value spread over the harmonics up to the next one; in place.
void SmoothHarmonicLevels (AnalysisWorkspace& workspace, std::uint8_t* rows) noexcept;
// One row's band averaging: out[g] = the rounded mean of g's band members; other places 0.
void AverageHarmonicBands (const std::uint8_t* in, std::uint8_t* out) noexcept;
// out[.][h] = in[.][largest representative not above h] for 100000 rows.
void HoldBandColumns (const std::uint8_t* in, std::uint8_t* out) noexcept;
} // namespace sam
