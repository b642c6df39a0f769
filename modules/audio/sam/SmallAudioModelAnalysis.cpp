/*
 * Measures a mono buffer in steps of 128 samples and gives each step a note, a fine pitch, a level
 * and 128 harmonic and noise codes. AnalyseSmallAudioModel drives it: each frame's STFT is scored
 * against candidate notes, the scores add up in the workspace, and a walk back through the
 * back-pointers yields one note per frame. That note sets the window lengths for three more
 * spectra, which SpectrumAt samples around multiples of the fine pitch. Smoothing comes last
 * because it needs neighbouring rows. InitAnalysisWorkspace has to run before each item, since the
 * analysis adds to the scores without clearing them.
 */
#include "modules/audio/sam/SmallAudioModelAnalysis.h"

#include "framework/DedoridFrame.h"
#include "framework/FFT.h"
#include "modules/audio/sam/SmallAudioModel.h"
#include "recognition/STFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace small_audio_model_analysis_detail
{
// Notes 28..127 are tracked, but only 28..95 are scored; 96..127 enter the path search with a
// score of 0. Note 0 stands for no note, and the second pass skips frames at 27 or below.
constexpr int kLowNote = 28;
constexpr int kHighScoredNote = 95;
constexpr int kHighNote = 127;
constexpr int kHop = 128;
constexpr double kTwoPi = 6.283185307179586;

int RoundHalfUp (double x) noexcept
{
    return (int) std::floor (x + 0.5);
}

float Hz (double note) noexcept
{
    return (float) MidiToHz (note);
}

// Sum of the spectrum at k x f for k = 1..11, shifted by `offset` harmonics.
float HarmonicSum (const float* spectrum, float f, double rate, float offset) noexcept
{
    float sum = 0.0f;
    for (int k = 1; k <= 11; ++k)
        sum += sam::SpectrumAt (spectrum, ((float) k + offset) * f, rate);
    return sum;
}

// Copies `length` samples from `start` into `out`, zeros where the audio has none.
void CopyWindow (const float* samples, std::int64_t count, std::int64_t start, int length, float* out) noexcept
{
    for (int i = 0; i < length; ++i)
    {
        const std::int64_t k = start + i;
        out[i] = k >= 0 && k < count ? samples[k] : 0.0f;
    }
}

int Median5 (int a, int b, int c, int d, int e) noexcept
{
    int v[5] = { a, b, c, d, e };
    std::sort (v, v + 5);
    return v[2];
}
} // namespace small_audio_model_analysis_detail

namespace sam
{
AnalysisWorkspace::AnalysisWorkspace()
    : spectrum (kAnalysisFftSize, 0.0f), spectrum2 (kAnalysisFftSize, 0.0f), spectrum3 (kAnalysisFftSize, 0.0f),
      windowSamples (kAnalysisFftSize, 0.0f),
      backPointers (new std::uint8_t[(std::size_t) kMaxFrames * kRowBytes]()),
      rowCopy (new std::uint8_t[(std::size_t) kMaxFrames * kRowBytes]())
{
}

void InitAnalysisWorkspace (AnalysisWorkspace& workspace, int mode, std::int64_t startOffset) noexcept
{
    workspace.mode = mode;
    workspace.startOffset = startOffset;
    std::fill (workspace.windowSamples.begin(), workspace.windowSamples.end(), 0.0f);
    std::fill (std::begin (workspace.cumulative), std::end (workspace.cumulative), 0.0);
    // The analysis never writes column 0 of the back-pointers, so the zeros put here are what
    // makes note 0 lead back to 0 when the path is traced.
    std::fill_n (workspace.backPointers.get(), (std::size_t) kMaxFrames * kRowBytes, std::uint8_t { 0 });
}

int AnalysisFrameLength (double rate) noexcept
{
    namespace detail = small_audio_model_analysis_detail;
    // 44100 Hz gives 2205 samples. 96000 Hz gives 4800, which is too long, so 3600 is used; 192000
    // Hz still gives 7200 and is cut to 4096.
    int length = detail::RoundHalfUp (4.0 * rate / 80.0);
    if (length >= kMaxWindowLength)
        length = detail::RoundHalfUp (3.0 * rate / 80.0);
    return std::clamp (length, 1, kMaxWindowLength);
}

WindowLengths SecondPassWindows (int note, double rate) noexcept
{
    namespace detail = small_audio_model_analysis_detail;
    const double f = MidiToHz (note);
    // At 44100 Hz a 440 Hz note gets a = 401, b = 301 and c = 802. At 41.2 Hz four periods need
    // 4282 samples, so a falls back to three periods, 3211; c falls back to six, 6422, and is then
    // cut to 4096, because Analyse refuses longer windows.
    const int p3 = detail::RoundHalfUp (3.0 * rate / f);
    const int p4 = detail::RoundHalfUp (4.0 * rate / f);
    const int p6 = detail::RoundHalfUp (6.0 * rate / f);
    const int p8 = detail::RoundHalfUp (8.0 * rate / f);
    return { std::min (p4 > 4095 ? p3 : p4, kMaxWindowLength), std::min (p3, kMaxWindowLength),
             std::min (p8 > 4095 ? p6 : p8, kMaxWindowLength) };
}

SpectrumAnalyser::SpectrumAnalyser (int length, Window w)
    : configuredLength (length), window (w), fft (PFFFT::Create (kAnalysisFftSize)), input (kAnalysisFftSize, 0.0f)
{
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

bool SpectrumAnalyser::Analyse (const float* samples, int count, float* out) noexcept
{
    namespace detail = small_audio_model_analysis_detail;
    if (count != configuredLength || count < 1 || count > kMaxWindowLength || fft == nullptr)
        return false;
    // Lengths change from call to call; without this the end of a longer earlier window would stay
    // in the zero padding.
    std::fill (input.begin(), input.end(), 0.0f);
    for (int i = 0; i < count; ++i)
    {
        double w;
        if (window == BlackmanHarris)
            w = 0.35875 - 0.48829 * std::cos (detail::kTwoPi * i / count) + 0.14128 * std::cos (2.0 * detail::kTwoPi * i / count)
                - 0.01168 * std::cos (3.0 * detail::kTwoPi * i / count);
        else
            w = 0.5f - 0.5f * std::cos ((float) (detail::kTwoPi * i / count));
        input[(std::size_t) i] = (float) (samples[i] * w);
    }
    // The transform writes 2|X[k]|: out = |X[k]| / N x 5.
    fft->MagnitudeSpectrum (input.data(), out, kAnalysisBins);
    const float scale = 2.5f / (float) count;
    for (int k = 0; k < kAnalysisBins; ++k)
        out[k] *= scale;
    return true;
}

float SpectrumAt (const float* spectrum, float hz, double sampleRate) noexcept
{
    if (hz > 20000.0f || ! (sampleRate > 0.0))
        return 0.0f;
    const float x = hz * (float) kAnalysisFftSize / (float) sampleRate;
    // Negated so that NaN is refused as well, before the cast to int. Negative frequencies, such
    // as the point half a harmonic below 0, also end here.
    if (! (x >= 1.0f))
        return 0.0f;
    const int i = (int) x;
    // At i = 4094 bin 4095 is read, which Analyse does not write, so the buffer must be longer
    // than kAnalysisBins and hold a zero there.
    if (i < 1 || i > kAnalysisFftSize / 2 - 2)
        return 0.0f;
    const float t = x - (float) i;
    return (1.0f - t) * spectrum[i] + t * spectrum[i + 1];
}

bool AnalyseSmallAudioModel (AnalysisWorkspace& ws, std::int64_t noteHint, std::vector<float>& framePitch,
                             std::vector<std::int32_t>& frameNotes, std::vector<float>& frameFinePitch,
                             std::vector<float>& framePitchScore, std::vector<float>& frameLevel,
                             std::uint8_t* levelRows, std::uint8_t* noiseRows, const float* samples,
                             std::int64_t count, double rate, std::atomic<float>& progress,
                             const std::atomic<bool>* cancel)
{
    namespace detail = small_audio_model_analysis_detail;
    auto cancelled = [cancel] { return cancel != nullptr && cancel->load (std::memory_order_relaxed); };
    if (! (rate > 0.0) || samples == nullptr || count < detail::kHop)
        return ! cancelled();

    STFT stft ((std::uint32_t) AnalysisFrameLength (rate), kAnalysisFftSize, 6);
    const int frames = (int) std::min<std::int64_t> (count / detail::kHop, kMaxFrames);

    // First pass: the best-supported pitch of each frame and the note path.
    double noteScore[128];
    for (int l = 0; l < frames; ++l)
    {
        if (cancelled())
            return false;
        progress.exchange ((float) l / (float) frames * 0.1f + 0.2f);
        stft.Push (samples + (std::size_t) l * detail::kHop, detail::kHop, 1.0f);
        std::fill (ws.spectrum.begin(), ws.spectrum.end(), 0.0f);
        stft.TransformWindowed (ws.spectrum.data(), kAnalysisBins);
        std::fill (std::begin (noteScore), std::end (noteScore), 0.0);
        float best = 0.1f;
        float pitch = 0.0f;
        for (int m = detail::kLowNote; m <= detail::kHighScoredNote; ++m)
            for (int q = -1; q <= 1; ++q)
            {
                // Each note is also tried a third of a semitone to either side, so slightly
                // mistuned input still scores; rounding brings 59.67, 60 and 60.33 back to slot
                // 60.
                const float w = (float) m + 0.33f * (float) q;
                const float f = detail::Hz (w);
                // Energy halfway between the harmonics counts against a candidate. For a 220 Hz
                // tone the candidate 440 Hz finds partials at 440 and 880, but the subtracted sum
                // hits 220, 660 and 1100, which holds back answers an octave too high.
                const float d = detail::HarmonicSum (ws.spectrum.data(), f, rate, 0.0f)
                                - detail::HarmonicSum (ws.spectrum.data(), f, rate, -0.5f);
                const int slot = detail::RoundHalfUp (w);
                noteScore[slot] = std::max (noteScore[slot], (double) d);
                if (d > best)
                {
                    best = d;
                    pitch = w;
                }
            }
        std::uint8_t* back = ws.backPointers.get() + (std::size_t) l * kRowBytes;
        for (int q = detail::kLowNote; q <= detail::kHighNote; ++q)
        {
            const double v = q <= detail::kHighScoredNote ? noteScore[q] : 0.0;
            if (ws.mode == 1)
            {
                double bestPath = 0.0;
                int from = 0;
                // A path into q may come only from q or a lower note, and a change earns just a
                // tenth of the new note's score, which favours staying.
                for (int p = detail::kLowNote; p <= q; ++p)
                {
                    const double candidate = p == q ? ws.cumulative[q] + v : ws.cumulative[p] + 0.1 * v;
                    if (candidate > bestPath)
                    {
                        bestPath = candidate;
                        from = p;
                    }
                }
                ws.cumulative[q] = bestPath;
                back[q] = (std::uint8_t) from;
            }
            else
            {
                // Notes do not compete frame by frame here: a positive total points back to the
                // same note, so the trace can only hold that note or drop to 0.
                const double c = ws.cumulative[q] + v;
                ws.cumulative[q] = c > 0.0 ? c : 0.0;
                back[q] = (std::uint8_t) (c > 0.0 ? q : 0);
            }
        }
        const bool found = pitch > 27.5f;
        framePitch.push_back (found ? pitch : 0.0f);
        framePitchScore.push_back (found ? best : 0.0f);
    }

    int finalNote = 0;
    double finalScore = 0.0;
    // The strict comparison keeps the lower note on a tie. With no positive score finalNote stays
    // 0, and the trace gives 0 for every frame.
    for (int q = detail::kLowNote; q <= detail::kHighNote; ++q)
        if (ws.cumulative[q] > finalScore)
        {
            finalScore = ws.cumulative[q];
            finalNote = q;
        }
    const std::size_t notesBase = frameNotes.size();
    if (frames > 0)
    {
        frameNotes.resize (notesBase + (std::size_t) frames);
        int s = ws.backPointers[(std::size_t) (frames - 1) * kRowBytes + (std::size_t) finalNote];
        // Notes are recovered from the last frame to the first. Once s becomes 0 it stays 0 for
        // all earlier frames.
        for (int l = frames - 1; l >= 0; --l)
        {
            s = ws.backPointers[(std::size_t) l * kRowBytes + (std::size_t) s];
            frameNotes[notesBase + (std::size_t) l] = s;
        }
    }
    // Only the low 32 bits count, read as signed, so 0xffffffff is -1 and leaves the tracked notes
    // alone. A hint of 1..27 is stored, but the second pass skips its frames.
    const auto hint = (std::int32_t) (std::uint32_t) (noteHint & 0xffffffffll);
    if (hint > 0)
    {
        // Every frame of this item carries the hinted note (a note for 128-entry tables).
        frameNotes.resize (notesBase + (std::size_t) frames);
        std::fill (frameNotes.begin() + (std::ptrdiff_t) notesBase, frameNotes.end(), std::min (hint, 127));
    }

    // Second pass: fine pitch and the harmonic and noise levels of every tagged frame.
    SpectrumAnalyser a (1, SpectrumAnalyser::Hann), b (1, SpectrumAnalyser::BlackmanHarris), c (1, SpectrumAnalyser::Hann);
    for (int r = 0; r < frames; ++r)
    {
        if (cancelled())
            return false;
        progress.exchange ((float) r / (float) frames * 0.7f + 0.3f);
        const int n = frameNotes[notesBase + (std::size_t) r];
        // Both vectors still get an entry so that index r stays the frame number; the level rows
        // keep the zeros the caller put there.
        if (n <= 27)
        {
            frameFinePitch.push_back (0.0f);
            frameLevel.push_back (0.0f);
            continue;
        }
        const WindowLengths lengths = SecondPassWindows (n, rate);
        const int lengthA = lengths.a, lengthB = lengths.b, lengthC = lengths.c;
        const std::int64_t start = (std::int64_t) r * detail::kHop + ws.startOffset;
        struct Job
        {
            SpectrumAnalyser& analyser;
            int length;
            std::vector<float>& out;
        };
        for (Job job : { Job { a, lengthA, ws.spectrum }, Job { b, lengthB, ws.spectrum2 }, Job { c, lengthC, ws.spectrum3 } })
        {
            std::fill (job.out.begin(), job.out.end(), 0.0f);
            if (job.length <= 0)
                continue;
            const int length = std::max (job.length, 1);
            detail::CopyWindow (samples, count, start, length, ws.windowSamples.data());
            job.analyser.Configure (length);
            job.analyser.Analyse (ws.windowSamples.data(), length, job.out.data());
        }

        float finePitch = 0.0f;
        float bestSum = 0.0f;
        // The search moves in hundredths of a semitone from n - 1 up to n + 1, and the first of
        // equal sums wins. If no sum is above 0, finePitch stays 0.
        for (double w = n - 1.0; w < n + 1.0; w += 0.01)
        {
            const float sum = detail::HarmonicSum (ws.spectrum.data(), detail::Hz ((float) w), rate, 0.0f);
            if (sum > bestSum)
            {
                bestSum = sum;
                finePitch = (float) w;
            }
        }
        frameFinePitch.push_back (finePitch);

        const float f1 = detail::Hz (finePitch);
        std::uint8_t* levelRow = levelRows + (std::size_t) r * kRowBytes;
        std::uint8_t* noiseRow = noiseRows + (std::size_t) r * kRowBytes;
        double sum = 0.0;
        for (int h = 0; h < kRowBytes; ++h)
        {
            const float level = SpectrumAt (ws.spectrum2.data(), (float) h * f1, rate);
            levelRow[h] = h == 0 ? 0 : LevelCode (level);
            sum += level;
            // Noise is read midway to the neighbouring harmonics. Over eight whole periods those
            // points lie four bins from either harmonic, beyond the two-bin reach of the Hann main
            // lobe, so the harmonics leak little into them.
            const float g = SpectrumAt (ws.spectrum3.data(), ((float) h - 0.5f) * f1, rate);
            const float k = SpectrumAt (ws.spectrum3.data(), ((float) h + 0.5f) * f1, rate);
            // A geometric mean averages the two sides in decibels: 0.01 and 1 give 0.1, which is
            // -20 dB and code 200. One silent side makes the code 0.
            noiseRow[h] = LevelCode (std::sqrt ((double) g * k));
        }
        frameLevel.push_back ((float) std::sqrt (sum));
    }

    SmoothHarmonicLevels (ws, levelRows);
    SmoothHarmonicLevels (ws, noiseRows);
    return ! cancelled();
}

void AverageHarmonicBands (const std::uint8_t* in, std::uint8_t* out) noexcept
{
    std::fill (out, out + kRowBytes, std::uint8_t { 0 });
    for (int g = 0; g < kRowBytes; ++g)
    {
        if (! IsRepresentative (g))
            continue;
        // The span widens with the harmonic number: one harmonic, then 2, 4, 8 and 16. For g = 25
        // the members are 23..26; codes 100, 101, 101 and 101 add up to 403, and the mean 100.75
        // rounds to 101.
        int low = g, high = g;
        if (g >= 12 && g <= 22)
            low = g - 1;
        else if (g >= 25 && g <= 41)
            low = g - 2, high = g + 1;
        else if (g >= 49 && g <= 81)
            low = g - 4, high = g + 3;
        else if (g >= 97)
            low = g - 8, high = g + 7;
        high = std::min (high, kRowBytes - 1);
        int total = 0;
        for (int h = low; h <= high; ++h)
            total += in[h];
        const double mean = (double) total / (high - low + 1);
        out[g] = (std::uint8_t) std::clamp ((int) std::floor (mean + 0.5), 0, 255);
    }
}

void SmoothHarmonicLevels (AnalysisWorkspace& ws, std::uint8_t* rows) noexcept
{
    std::uint8_t* copy = ws.rowCopy.get();
    const std::size_t total = (std::size_t) kMaxFrames * kRowBytes;
    std::memcpy (copy, rows, total);
    // Rows past the last non-zero one stay zero through the median and the averaging.
    int lastUsed = -1;
    for (int i = kMaxFrames - 1; i >= 0 && lastUsed < 0; --i)
    {
        const std::uint8_t* r = rows + (std::size_t) i * kRowBytes;
        if (std::any_of (r, r + kRowBytes, [] (std::uint8_t v) { return v != 0; }))
            lastUsed = i;
    }
    std::uint8_t median[kRowBytes];
    // A row after lastUsed sees at most two non-zero rows among its five, so its median is 0 and
    // stopping early loses nothing. An all-zero matrix gives a limit of 1, and the loop does not
    // run.
    const int lastFiltered = std::min (kMaxFrames - 3, lastUsed + 2);
    for (int i = 2; i <= lastFiltered; ++i)
    {
        // The median reads rows and the result goes to copy, so filtered rows never feed a later
        // median. A code present in only one frame vanishes: 0, 0, 180, 0, 0 gives 0.
        const std::uint8_t* r = rows + (std::size_t) i * kRowBytes;
        for (int h = 0; h < kRowBytes; ++h)
            median[h] = (std::uint8_t) small_audio_model_analysis_detail::Median5 (
                r[h - 2 * kRowBytes], r[h - kRowBytes], r[h], r[h + kRowBytes], r[h + 2 * kRowBytes]);
        AverageHarmonicBands (median, copy + (std::size_t) i * kRowBytes);
    }
    HoldBandColumns (copy, rows);
}

// AverageHarmonicBands leaves 0 between the representatives; here each of those places takes the
// value of the representative below it, so all 128 columns are usable again.
void HoldBandColumns (const std::uint8_t* in, std::uint8_t* out) noexcept
{
    int source[kRowBytes];
    for (int h = 0; h < kRowBytes; ++h)
        source[h] = RepresentativeAtOrBelow (h);
    for (int i = 0; i < kMaxFrames; ++i)
    {
        const std::uint8_t* from = in + (std::size_t) i * kRowBytes;
        std::uint8_t* to = out + (std::size_t) i * kRowBytes;
        for (int h = 0; h < kRowBytes; ++h)
            to[h] = from[source[h]];
    }
}
} // namespace sam
