#pragma once

// The analysis core of the "Tonvexa 3.1" guitar tracker: a monophonic note tracker that runs
// whole on the engine audio thread, one engine block at a time.
//
// Each block enters a long and a short 256-band complex resonator bank (bandwidths about 22 and
// 44 Hz at any rate) and a 4096-point Hamming transform of two periods of the lowest pitch.
// From the band levels it forms an onset envelope and two salience curves (harmonic band sums
// against a local background), picks at most three pitch candidates between bands 39 and 172,
// follows them in 128 track slots and writes at most one voice (string -1) into its output
// frame. The spectrum reads serve other trackers too.
//
// Bands: band i sits at f(i) = (i + 5)^2 / 25.5 Hz (0.98 Hz .. 2650.98 Hz); a frequency f has
// the fractional band position p(f) = sqrt(25.5 f) - 5. A band read of a 256-entry array at a
// position x interpolates linearly between the two bands around x and gives 0 at negative
// positions and from band 255 on.
//
// Threads: construction, SetSampleRate and destruction run while no block is processed
// ([stopped]: the module's construction and its Prepare). Process and every read run on the
// analysing thread ([audio] in the tracker). pendingTilt and gateThreshold may be stored from
// any thread. The display arrays are written by Process without a lock; a reader on another
// thread may see a block half written, which only misdraws that frame.

#include "framework/DedoridFrame.h"
#include "recognition/NoteRules.h"

#include <atomic>
#include <cstdint>
#include <memory>

class STFT;
struct ModuleAPI;
struct MonoBuffer;
template <int Capacity>
class ResonatorBank;
using ResonatorBank256 = ResonatorBank<256>;

// A pitch candidate of one block: a frequency (Hz) and its score.
struct PeakCandidate
{
    float frequency = 0.0f;
    float score = 0.0f;
};

// Two sums over the harmonics of a frequency: of the values and of their square roots.
struct HarmonicSums
{
    float sum = 0.0f;
    float sumOfRoots = 0.0f;
};

// A harmonic contrast: the harmonics' levels against their local background, summed plainly
// and as square roots.
struct HarmonicContrastResult
{
    float contrast = 0.0f;
    float rootContrast = 0.0f;
};

// The result of a parabolic peak refinement.
struct RefinedPeak
{
    bool isPeak = false;
    float position = 0.0f;
    float value = 0.0f;
};

// One entry of the slot table that follows notes from block to block.
struct TrackSlot
{
    std::int32_t age = 0;      // blocks since the note started (1 at the start); kept on release
    float frequency = 0.0f;    // Hz; kept on release, where the next admission lands
    float score = 0.0f;        // 0: free; above 0: active
    float spare = 0.0f;        // cleared on a refresh; not read
    float harmonicLevels[11] {}; // short-bank level at harmonics 1..11 of frequency
};

class Tonvexa31Core
{
public:
    static constexpr int kBands = 256;
    static constexpr int kSalienceBands = 200;
    static constexpr int kSpectrumBins = 1024;
    static constexpr int kHarmonics = 11;
    static constexpr int kSlots = 128;
    static constexpr int kListCapacity = 128;
    static constexpr int kFftSize = 4096;

    // [stopped] Zeroed record with the analysis settings; gateThreshold from the host's tracker
    // gate. Makes no transform and no bank: SetSampleRate must run before the first Process.
    Tonvexa31Core (ModuleAPI& api, float lowestFrequency);
    ~Tonvexa31Core();
    Tonvexa31Core (const Tonvexa31Core&) = delete;
    Tonvexa31Core& operator= (const Tonvexa31Core&) = delete;

    // [stopped] Builds (or rebuilds) the transform, the two band-length tables and the banks
    // for the rate. Allocates. The onset envelopes and slots keep their values.
    void SetSampleRate (int rate);

    // [audio] One block of the count-prefixed mono buffer (count clamped to 0..256): advances
    // the banks and the transform, finds the candidates, follows the notes and returns
    // outputFrame (at most one voice after the block). Before SetSampleRate it analyses nothing
    // and returns the frame unchanged.
    DedoridFrame& Process (const MonoBuffer& buffer) noexcept;

    // --- Band scale ---------------------------------------------------------------------------
    // [any] f(i) in Hz, single precision.
    static float BandFrequency (int band) noexcept;
    // [any] p(f); -5 for f <= 0.
    static float BandPosition (float frequency) noexcept;
    // [any] floor(p(f) + 0.5).
    static int NearestBand (float frequency) noexcept;
    // [any] Linear read of a 256-entry band array at a position: 0 below 0 and from 255 on.
    static float BandRead (const float* bands, float position) noexcept;

    // --- Spectrum reads [audio] -----------------------------------------------------------------
    // Pushes count samples into the transform and takes its normalised magnitude spectrum;
    // without a transform the spectrum becomes all zeros.
    void UpdateSpectrum (const float* samples, int count) noexcept;
    // The spectrum interpolated at f; 0 from bin 1023 on (and before set-up).
    float SpectrumAt (float frequency) const noexcept;
    // Sums of SpectrumAt over harmonics 1..11.
    HarmonicSums HarmonicSum (float frequency) const noexcept;
    // The brightness of the spectrum levels at harmonics 1..11.
    float HarmonicBrightnessAt (float frequency) const noexcept;

    // --- Band reads [audio] ---------------------------------------------------------------------
    float LongBandAt (float position) const noexcept;
    float ShortBandAt (float position) const noexcept;
    float LongBandAtMost (float position, float limit) const noexcept;
    float ShortBandAtMost (float position, float limit) const noexcept;
    // Long-bank reads at harmonics 1..11 of f0 whose position lies in 0 < c < 255.
    HarmonicSums HarmonicBandEnergy (float f0) const noexcept;
    // How far the short and the long bank disagree at harmonics 1..5 of f0 (ratio, at least 1).
    float OnsetRatio (float f0) const noexcept;
    // Whether a note at f1 may sound beside one at f2 (see the source).
    bool NotesCompatible (float f1, float f2, bool strict) const noexcept;
    // NotesCompatible of f against the list entries before f's own and every voice of frame.
    bool NotesCompatibleWithFrame (float frequency, const PeakCandidate* list, int count, const DedoridFrame& frame,
                                   bool strict) const noexcept;
    // Keeps in monoFrame only the input frame's loudest voice, continued by pitch.
    DedoridFrame& ReduceToMonophonic (const DedoridFrame& input) noexcept;

    // --- Measures of the analysis [audio] ---------------------------------------------------------
    // Harmonics of f0 in the short bank against a local background.
    HarmonicContrastResult HarmonicContrast (float f0, float weight) const noexcept;
    // Share of the short bank's band roots that harmonics 1..11 of the records' frequencies
    // cover; image receives the covered roots (256 floats).
    float ExplainedFraction (const TrackSlot* records, int count, float* image) const noexcept;
    float NoteExplainedFraction (float frequency) noexcept;
    // Cosine similarity (0..1) of the short bank and the spectrum over the harmonics of f up to
    // the top band.
    float HarmonicAgreement (float frequency) const noexcept;
    // [any] Strict peak test at i and the vertex of the parabola through i - 1, i, i + 1.
    static RefinedPeak RefinePeak (const float* values, int i) noexcept;

    // Further measures (no decision of the tracker uses them).
    HarmonicSums ShortHarmonicSum (float f0) const noexcept;
    HarmonicContrastResult SpectrumContrast (float f0, float weight) const noexcept;
    int SubharmonicPeakCount (float frequency) const noexcept;

    // --- Fields fixed at construction or set-up ---------------------------------------------------
    double lowestFrequency = 0.0;
    double sampleRate = 0.0;
    double topBandFrequency = 2650.98046875;
    std::int32_t framePeriods = 2;
    std::int32_t filterPeriods = 2;
    std::unique_ptr<STFT> stft;
    std::unique_ptr<ResonatorBank256> longBank;
    std::unique_ptr<ResonatorBank256> shortBank;
    double longLengths[kBands] {};  // per-band resonator length in samples
    double shortLengths[kBands] {};
    double bandFrequencies[kBands + 1] {}; // f(0) .. f(255), then 0: the banks' band list
    float spectrum[kSpectrumBins] {};
    float longBandLevels[kBands] {};
    float shortBandLevels[kBands] {};
    DedoridFrame monoFrame;
    DedoridFrame outputFrame;

    // Analysis settings.
    float upperSearchFrequency = 1250.0f;
    std::int32_t maxCandidates = 3;
    float tilt = 0.5f;
    // Stored from any thread; taken into tilt at the start of each block. Relaxed: a single
    // value with nothing published through it.
    std::atomic<float> pendingTilt { 0.0f };
    // The strength a new note must exceed. Stored from any thread, read once per candidate.
    // Relaxed for the same reason.
    std::atomic<float> gateThreshold { 0.5f };
    float levelGain = 0.3f;

    // --- Per-block state of the candidate search -------------------------------------------------
    float onsetEnvelope[kBands] {};
    float previousOnsetEnvelope[kBands] {};
    // Published for a display of the analysis (written at the end of each block).
    PeakCandidate candidateSnapshot[kListCapacity] {};
    PeakCandidate onsetSnapshot[kListCapacity] {};
    float shortBandRoots[kBands] {};
    float spectrumRoots[kBands] {};

    // --- Note tracking ----------------------------------------------------------------------------
    TrackSlot slots[kSlots] {};
    TrackSlot previousSlots[kSlots] {};
    std::int32_t slotVoiceIds[kSlots] {};
    // Published for a display of the analysis.
    TrackSlot activeSlotSnapshot[kSlots] {};
    PeakCandidate newNoteLog[kListCapacity] {};
    std::int32_t newNoteLogCount = 0;
    float loudestVoiceAgreement = 0.0f;

    // --- The stages of a block [audio] ----------------------------------------------------------
    // Process runs them in this order; they are reachable alone so that each can be driven
    // with hand-set levels and candidate lists.
    // Advances both banks and the transform by the samples and reads the band levels and the
    // onset envelope.
    void MeasureBlock (const float* samples, int count) noexcept;
    // Forms both salience curves from the band levels.
    void FormSalience() noexcept;
    // Finds the level and root candidates (and the onset candidates, for display) and orders
    // them, keeping the best maxCandidates level candidates.
    void FindCandidates() noexcept;
    // Follows the level candidates in the slots and writes outputFrame.
    void TrackNotes() noexcept;
    // Fills the display arrays of the block.
    void PublishDisplayArrays() noexcept;

    // A candidate list of one block.
    struct CandidateList
    {
        PeakCandidate entries[kListCapacity] {};
        int count = 0;
        void Clear() noexcept { count = 0; }
        void Append (PeakCandidate c) noexcept
        {
            if (count < kListCapacity)
                entries[count++] = c;
        }
    };

    // --- Working data of one block ---------------------------------------------------------------
    float blockMs = 0.0f; // the block's length in ms, for the frame
    float levelSalience[kBands] {};
    float rootSalience[kBands] {};
    CandidateList levelCandidates; // best first after FindCandidates
    CandidateList rootCandidates;
    CandidateList onsetCandidates;

private:
    void FindOnsetCandidates() noexcept;
    bool ContinueSlot (PeakCandidate candidate) noexcept;
    void TestNewNote (PeakCandidate candidate, int place) noexcept;
    void RefreshMatureSlots() noexcept;
    void AdmitPendingNote() noexcept;
    void WriteOutputFrame() noexcept;
    void UpdateSlotVoice (int slot, float pitch, float pressure) noexcept;
    // Steps slot j's level envelope with its fundamental's level; answers the slot's harmonic
    // sum w, or 0 while the slot's
    // note has ended on its level. May set the slot's age to 1 (a re-attack) or release a
    // faded slot whose level rises again.
    float FollowSlotLevel (int j, float w) noexcept;
    // Short reads at harmonics 1..11 of f.
    void HarmonicProfile (float frequency, float* levels) const noexcept;
    // The running mean maximum of the short reads over harmonics 1..k of f.
    float RunningMeanMaximum (float frequency) const noexcept;
    // f^((1 - tilt) / 2).
    float Weight (float frequency) const noexcept;
    void LogNewNote (PeakCandidate candidate) noexcept;

    TrackSlot slotsAtStart[kSlots] {};
    // Each active slot's level envelope (dB of its fundamental's short read), and whether its note
    // has ended on its level while the slot still follows the fading string.
    note_rules::LevelEnvelope slotLevels[kSlots] {};
    bool slotFaded[kSlots] {};
    bool claimed[kSlots] {};
    bool hasPending = false;
    PeakCandidate pending;
    // Scratch of the re-evaluation and the strength test.
    TrackSlot slotList[kSlots + 1] {};
    float image[kBands] {};
};
