#pragma once

// The 3.2 analysis core: turns 128-sample mono blocks into a legato, monophonic note frame.
//
// The same input runs through four Welch-windowed STFTs whose frames are 1.5, 2, 3 and 6
// periods of the analysis base frequency (resolutions 0 to 3), so low notes are resolved by
// the long frames while high notes react through the short ones. Every block the four
// magnitude spectra are refreshed, harmonic sums over candidate fundamentals in thirds of a bin
// give six candidate curves, their gated peaks give the candidate lists, and the resolution
// whose strongest candidate explains its spectrum best feeds the matching of 128 note tracks.
// At most one track sounds: a new note starts only when it is steady, among the two strongest
// weighted peaks and above the gate, and only above the sounding note (which it ends); a falling
// step passes through a block without a note. The tracks are written as the frame's voices.
//
// A plain record without virtual operations, allocated once per owner (embedded or on the heap,
// about 0.4 MB) and never copied. The wind tracker holds one, the hexaphonic flash tracker one per
// string. Bin positions of a frequency f are (fftSize / sampleRate) · f in double, kept as float.
//
// Threads: set-up and Process run on the owner's one tracking thread (its worker or the
// dedicated input device's thread), never at the same time. BuildNoteSetup alone may run on any
// other non-real-time thread while Process runs. `gate` and `level` are the only fields shared
// with other threads (the panels), both relaxed atomics. Process allocates nothing.

#include "framework/DedoridFrame.h"
#include "recognition/NoteRules.h"
#include "recognition/SpectralHelpers.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ModuleAPI;
class STFT;
struct MonoBuffer;

class Tonvexa32Core
{
public:
    static constexpr int kResolutions = 4;
    static constexpr int kBins = 1024;           // bins of each magnitude spectrum
    static constexpr int kTrackCount = 128;
    static constexpr int kHarmonics = 11;
    static constexpr int kProfileLength = 128;
    static constexpr int kChangeRing = 100;
    static constexpr int kUpsampled = 3 * kBins; // spectrum at thirds of a bin
    static constexpr int kCandidateSlots = 768;  // candidate fundamentals i / 3 bins
    static constexpr int kMaxCandidateBin = 199; // fundamentals stop below this bin
    static constexpr int kPeakCapacity = 3 * kMaxCandidateBin;
    static constexpr int kMaxBlock = 256;

    // One note track.
    struct Track
    {
        std::int32_t frames = 0;          // blocks since the track (re)started; 1 in its first
        float freq = 0.0f;                // Hz of the candidate last matched
        float pitchHz = 0.0f;             // Hz reported for the track's voice
        float value = 0.0f;               // salience of the last match; 0 marks a free track
        float harm[12] {};                // harm[h], h = 1..11: resolution-1 magnitude of harmonic h
        float profile[kProfileLength] {}; // √ magnitude of harmonic h on the last long chain
        bool released = false;            // a released track reports no strength
        float changes[kChangeRing] {};    // cosine distances of the profile, block to block
        std::int32_t changeIndex = 0;     // newest entry of changes
        float centreMidi = 0.0f;          // the pitch the track holds (MIDI), for the step rule
        note_rules::LevelEnvelope levels; // the strength its voice reports, in dB, for the re-attack
        float reattackHeldMs = -1.0f;     // how long a risen level has been followed; < 0 none
        bool faded = false;               // its level fell note_rules::kEndBelowPeakDb under its peak
    };

    // Step to a new note: a candidate within the following ratio of a track is still a new note
    // when it lies this many semitones from the pitch the track holds, an average of its pitch
    // over about kCentreMs. A semitone step in a legato run jumps there within a few tens of ms;
    // a vibrato swings around the held pitch and a bend pulls it along, so neither gets there.
    // Without it, a semitone step, with a little vibrato, falls within the following ratio and
    // is heard as a slide of the old note.
    static constexpr float kStepSemitones = 0.6f;
    static constexpr float kCentreMs = 100.0f;

    // Settled attack: a new note starts only once its pitch agrees, within
    // note_rules::kSettledPitchSemitones, with the attack's pitch kSettleMs before; then it
    // needs only kSettledGateShare of the gate while its strength rises. The steadiness tests
    // compare frame lengths block by block, and a 20 ms legato glide passes them half-way:
    // without the hold the note starts on a passing pitch (a short wrong note before the right
    // one). A slow attack (a wind note swelling by 25 dB over 100 ms and more) has its pitch long
    // before its strength reaches the gate: without the share the note starts 40 to 200 ms late,
    // or not at all when it never quite reaches the gate. The share is for a rising strength
    // only (above its value kSettleMs before): the fading tail of a note that has ended needs
    // the whole gate, or it would start again. While such an attack waits above a sounding
    // note, that note holds, so the new one takes its place (legato).
    static constexpr float kSettleMs = 8.0f;
    static constexpr float kSettledGateShare = 0.25f;

    // Harmonic of a held note: a new-note candidate a twelfth or two octaves above the sounding
    // note (note_rules::OnSoundingHarmonic) is that note's harmonic while the sounding note's
    // fundamental stands (note_rules::FundamentalStands, in the resolution its strength is read
    // from), not a note of its own. A low saxophone's third harmonic outranks its fundamental and
    // passes every new-note test, and, being higher, would end the note it belongs to. The octave
    // above is left to the new-note tests: the weighted lists often hear a saxophone's attack an
    // octave low first, and holding that reading would hold back the note actually played.
    static constexpr int kOctave = 12;

    // Level re-attack: a sounding track whose strength (the one its voice reports) has fallen by
    // note_rules::kReattackRiseDb from its peak and then rises again by as much restarts its
    // voice in place, a new note at the same pitch. A note played again at its own pitch 0.1 s
    // after the last is followed by the same track, whose profile hardly changes, while the
    // release of the earlier note (or the room) fills the gap: without it the repeated note is
    // heard as the earlier one held on. Another note's onset raises the short frame's sum at
    // this pitch too: the rise counts once the track has followed it for kSettleMs (the settled
    // attack's hold), and a note that had faded note_rules::kEndBelowPeakDb under its peak is
    // not restarted but ended, so that what comes back there passes the new-note tests. The
    // level constants are the guitar trackers' (recognition/NoteRules.h), in dB; all are the
    // same at every rate and block size.

    // A spectral peak of a candidate curve: Hz and its (plain or weighted) value.
    struct Peak
    {
        float frequency = 0.0f;
        float value = 0.0f;
    };

    // A peak list of fixed capacity (a curve holds at most one peak per two entries).
    struct PeakList
    {
        std::int32_t count = 0;
        Peak peaks[kPeakCapacity];

        // [any] Appends; a full list drops the new peak (never happens at 597 entries).
        void Add (Peak p) noexcept
        {
            if (count < kPeakCapacity)
                peaks[count++] = p;
        }
    };

    // The result of sizing the analysis for a lowest note: the derived limits and the four new
    // transforms, made off the tracking thread and adopted on it by a pointer swap.
    struct NoteSetup
    {
        float baseShift = 0.0f;
        double lowestHz = 0.0;
        float baseHz = 0.0f;
        std::int32_t fftSize = 4096;
        float upperNoteHz = 0.0f;
        double upperHz = 0.0;
        std::int32_t analysisBins = 0;
        std::unique_ptr<STFT> stft[kResolutions]; // after adoption: the replaced transforms

        NoteSetup();
        ~NoteSetup();
    };

    // The two measures of HarmonicSalience: linear (p) and square-rooted (q) harmonic sums.
    struct Salience
    {
        float p = 0.0f;
        float q = 0.0f;
    };

    // [message] / [worker] Fields as listed below; lowestHz from the argument; gate from the
    // host's input gate. No transform until SetLowestNote: Process then sees empty spectra.
    Tonvexa32Core (ModuleAPI& api, float lowestFrequency);
    // Frees the transforms of resolutions 3, 2, 1, 0 in that order.
    ~Tonvexa32Core();

    Tonvexa32Core (const Tonvexa32Core&) = delete;
    Tonvexa32Core& operator= (const Tonvexa32Core&) = delete;

    // [worker] Stores the rate; the transforms are sized by the SetLowestNote that follows.
    void SetSampleRate (int rate) noexcept;

    // [worker, allocates] Sizes the analysis for the lowest MIDI note: BuildNoteSetup, then
    // AdoptNoteSetup; the replaced transforms are freed here. Nothing changes when the
    // transforms exist for the same note and shift. Must not run while Process runs.
    void SetLowestNote (int note, float shift);

    // [any non-real-time thread, allocates] The sizing of SetLowestNote for a note and shift with
    // new transforms, or null when nothing would change (the transforms exist for the same note
    // and shift) or when no sample rate is set. Reads sampleRate, lowestHz, baseShift and
    // whether transforms exist, none of which Process writes.
    std::unique_ptr<NoteSetup> BuildNoteSetup (int note, float shift) const;

    // [worker] Takes the setup's limits and swaps its transforms in; the replaced ones go back
    // into setup, for the caller to free off the real-time path. A null setup changes nothing.
    // The tracks are kept; the new transforms start from silence. Must not run while Process
    // runs (checked in debug builds).
    void AdoptNoteSetup (std::unique_ptr<NoteSetup>& setup) noexcept;

    // [worker] One block of analysis: block.sampleCount samples (at most 256; owners pass 128).
    // Returns the core's frame (never null), valid until the next call.
    DedoridFrame* Process (const MonoBuffer& block) noexcept;

    // [worker] The block's analysis on spectrum[] as it stands, for a block of sampleCount
    // samples: Process is the block's four spectra, then this. Returns the core's frame.
    DedoridFrame* AnalyseSpectra (int sampleCount) noexcept;

    // --- Spectrum helpers; r selects spectrum[r], positions are in bins -----------------------

    // [worker] The bin position of a frequency; 0 while no sample rate is set.
    float BinOf (double hz) const noexcept;
    // [worker] A bin position back in Hz; 0 while no sample rate is set.
    float HzOfBin (double bin) const noexcept;

    // [worker] Linear interpolation of spectrum r at x; 0 from bin 1023 on (and below 0).
    float SpectrumAtBin (int r, float x) const noexcept
    {
        // Bins from 1023 on read 0: the interpolation would need bin 1024, which is not kept.
        if (!(x >= 0.0f) || x >= static_cast<float> (kBins - 1))
            return 0.0f;
        const int k = static_cast<int> (x);
        const double w = static_cast<double> (k) - static_cast<double> (x) + 1.0;
        const float* m = spectrum[r];
        return static_cast<float> (m[k] * w + (1.0 - w) * m[k + 1]);
    }

    // [worker] Sums over harmonics k = 1..11 of f0 below analysisBins: p += m_k − w·m'_k,
    // q += √m_k − w·√m'_k, with m' read half a harmonic below each harmonic.
    Salience HarmonicSalience (int r, float f0, float weight) const noexcept;

    // [worker] Share of the square-rooted spectrum r below explainBins that lies on the
    // harmonic peaks of f0 (each with its neighbours and falling skirts). scratch: 1024 floats.
    float Harmonicity (int r, float f0, float* scratch) const noexcept;

    // [worker] Harmonicity of f (Hz) in the resolution that suits it (2, 1 or 0).
    float HarmonicityAt (float hz) noexcept;

    // [worker] Cosine similarity of f's harmonic amplitudes in resolutions 1 and 2; 0 when
    // no harmonic lies below upperHz or either spectrum is silent on them.
    float ProfileSimilarity (float hz) const noexcept;

    // [worker] The note strength compared with the gate: strengthScale · Harmonicity · 3 · q
    // of the valley-weighted salience, in the resolution that suits f.
    float NoteStrength (float hz) noexcept;

    // [worker] The best chain of bins spaced t..2 − t fundamentals apart, through the spectrum
    // s of n bins (n ≤ 1024): writes its bins, end first, into chain (room for n) and returns
    // their count; 0 when no chain gathers any magnitude.
    int HarmonicChain (const float* s, int n, float f0, float t, int* chain) noexcept;

    // [worker] Refreshes the track's profile from the harmonic chain of f in the spectrum of
    // the chosen resolution (only a chain longer than half the harmonics below the analysis
    // limit counts) and sets its pitchHz to f.
    void UpdateProfile (Track& track, float hz) noexcept;

    // [any] Σ a[0..n) / max(Σ b[0..n), 0.00001) when both sums are non-zero, else 0.
    static float ProfileRatio (const float* a, const float* b, int n) noexcept;

    // [any] Whether a[i] stands above both neighbours; then the vertex of the parabola through
    // the three points (double precision): its position in entries and its value. Inline: the
    // peak search calls it for every candidate bin, and most are no peak.
    static bool PeakVertex (const float* a, int i, float& position, float& value) noexcept
    {
        if (!(a[i] > a[i - 1]) || !(a[i] > a[i + 1]))
            return false;
        ParabolaVertex (i - 1.0, a[i - 1], i, a[i], i + 1.0, a[i + 1], position, value);
        return true;
    }

    // --- The record --------------------------------------------------------------------------
    std::int32_t fftSize = 4096;   // of all four transforms: 4096 or 8192
    std::int32_t analysisBins = 941; // limit of salience sums, chains and resolution sums
    std::int32_t explainBins = 256;  // limit of the harmonicity measures
    Track tracks[kTrackCount];
    // Slot k as it was at the start of the block, for the slots the block has changed
    // (savedThisBlock[k]); a slot it has not changed is as it was then in tracks[k]. StartOf
    // reads whichever holds it: the analysis compares against the block's starting point.
    Track previousTracks[kTrackCount];
    double sampleRate = 0.0;
    std::unique_ptr<STFT> stft[kResolutions]; // resolutions 0 (shortest frame) to 3
    double lowestHz = 0.0;                    // lower edge of the lowest expected note
    double upperHz = 5230.69989776;           // upper analysis frequency
    float baseShift = 0.0f;                   // raises baseHz when the longest frame is too long
    float baseHz = 80.0f;                     // (1 − 0.5 · baseShift) · lowestHz
    std::int32_t resolution = 0;              // chosen by the last block
    std::int32_t maxCandidates = 13;          // length limit of the peak lists
    float stableSimilarity = 0.95f;           // a candidate above it counts as steady
    bool retriggerOnChange = true;
    DedoridFrame frame;
    std::int32_t voiceIdOfTrack[kTrackCount] {}; // note id of each track's voice; 0 none
    float spectrum[kResolutions][kBins] {};
    float upperNoteHz = 1250.0f; // highest note searched
    float tilt = 0.0f;           // spectral tilt compensation, written by the owner per block
    float retriggerThreshold = 0.9985f; // similarity threshold of the re-attack, per block
    // Strength a note must exceed to start or come back from release. Written by the panel or
    // the owner on other threads and read here a few times per block: a lone value, so relaxed.
    std::atomic<float> gate { 0.14f };
    // Note strength of the strongest candidate of the last block, for the meters: relaxed, a
    // lone value with nothing published through it.
    std::atomic<float> level { 0.0f };
    float strengthScale = 0.3f;

private:
    // Process, step by step (Tonvexa32CoreSpectra.cpp and Tonvexa32CoreTracks.cpp).
    void RefreshSpectra (const float* samples, int count) noexcept;
    void AnalyseBlock (int count) noexcept;
    void Upsample() noexcept;
    void SumCandidates() noexcept;
    void PickPeaks() noexcept;
    void SortAndCut() noexcept;
    void ChooseResolution() noexcept;
    void SelectNewCandidates() noexcept;
    void MatchTracks (float blockMs) noexcept;
    bool StepsAway (const Track& track, float hz) const noexcept;
    bool IsSteady (float hz) const noexcept;
    bool RanksAmongStrongest (float hz) const noexcept;
    // Whether hz lies on a held note's harmonic (the rule above).
    bool OnHeldHarmonic (float hz) const noexcept;
    void AdmitNewNote (float blockMs) noexcept;
    void ReattackOnChange() noexcept;
    void StartAdmittedNote() noexcept;
    void ReattackOnLevel (float blockMs) noexcept;
    void EndUnmatchedTracks() noexcept;
    void WriteFrame (float blockMs) noexcept;
    void ReadHarmonics (Track& track) const noexcept;
    // [worker] Slot k for a change in this block: the first such call in a block keeps a copy
    // of the slot as it was. Every change of a track during Process goes through it.
    Track& Changed (int k) noexcept;
    // [worker] Slot k as it was at the start of this block.
    const Track& StartOf (int k) const noexcept;
    void PushProfileChange (Track& track, const Track& start) const noexcept;
    // Four floats that one instruction adds or subtracts lane by lane. Lane r carries
    // resolution r, so a sum over harmonics runs in each lane in the same order as a scalar sum
    // would and gives the same bits, three or four resolutions for the price of one.
    typedef float Lanes __attribute__ ((vector_size (16)));
    Lanes Upsampled (int index) const noexcept
    {
        return index >= 0 && index < kUpsampled ? up[index] : Lanes {}; // beyond the spectrum: 0
    }
    // Harmonics of candidate i (fundamental i / 3 bins) below limitBin, at most kHarmonics.
    static int CandidateHarmonics (int i, float limitBin) noexcept;
    // What the candidate sums read, formed once for the limits they are formed for (the bin of
    // their harmonic limit and the candidate range) and again when those change: each
    // candidate's harmonics, the upsampled bins the sums read, and whether every entry they
    // read lies in the upsampled spectrum.
    struct CandidateLayout
    {
        float limitBin = -1.0f;
        int first = -1, last = -1; // candidates summed; the curves are 0 outside
        int upsampledBins = 0;
        bool inside = false;
        std::int8_t harmonics[kCandidateSlots] {};
    };
    CandidateLayout layout;
    const CandidateLayout& LayoutFor (float limitBin, int first, int last) noexcept;
    float PlainHarmonicSum (int r, float f0) const noexcept;
    float PlainSumOfCandidate (int i) const noexcept; // plain sum of resolution 3 at i / 3 bins
    int StrengthResolution (float hz) const noexcept;
    int UpperCandidateBin() const noexcept;
    int LowestCandidateBin() const noexcept; // the lowest bin whose candidates are searched
    // Larger over smaller below limit; false when either is not positive.
    static bool WithinRatio (double a, double b, double limit) noexcept;
    int ProfileLength (float hz) const noexcept;

    // Temporaries of Process, kept here so the tracking thread's stack stays small.
    bool used[kTrackCount] {};
    bool savedThisBlock[kTrackCount] {}; // previousTracks[k] holds slot k's starting point
    // Upsampled spectra of resolutions 0, 1 and 2 in lanes 0 to 2 (lane 3 stays 0); only the
    // entries the candidate sums read are refreshed.
    Lanes up[kUpsampled] {};
    float contrastMax[kCandidateSlots] {};
    float plainMax[kCandidateSlots] {};
    float plain[kResolutions][kCandidateSlots] {}; // plain0 .. plain3
    PeakList weightedContrast; // L1: peaks of contrastMax, weighted; later without near repeats
    PeakList weightedPlain;    // L2: peaks of plainMax, weighted
    PeakList plainPeaks[kResolutions]; // P0 .. P3
    PeakList steadyList;
    PeakList newCandidates;
    bool hasAdmitted = false;
    // Pitch (MIDI) and strength of the leading new candidate of the last blocks, newest at
    // attackIndex; 0 for a block without one.
    static constexpr int kAttackHistory = 32;
    float attackMidi[kAttackHistory] {};
    float attackStrength[kAttackHistory] {};
    std::int32_t attackIndex = 0;
    int SettleBlocks (float blockMs) const noexcept;
    int SettleIndex (float blockMs) const noexcept;
    float settlingHz = 0.0f; // a steady, strong enough attack whose pitch has not yet held; 0 none
    Peak admitted;
    float scratch[kBins] {};
    // Σ √M[j] over the first bins[r] bins of resolution r, kept while a block is analysed (the
    // spectra do not change then) and forgotten outside it; bins −1: not formed yet.
    struct RootSums
    {
        bool open = false;
        int bins[kResolutions] { -1, -1, -1, -1 };
        float sum[kResolutions] {};
    };
    mutable RootSums rootSums;
    struct ChainEntry
    {
        std::int32_t predecessor = -1;
        float score = 0.0f;
    };
    ChainEntry chainTable[kBins];
    int chainBins[kBins] {};

#ifndef NDEBUG
    // Set while Process runs, so that a set-up overlapping it is caught. Relaxed: a debugging
    // aid that publishes nothing.
    std::atomic<bool> processing { false };
#endif
};
