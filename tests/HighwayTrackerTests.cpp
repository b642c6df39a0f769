/*
 * Feeds hand-built magnitude spectra to a block-by-block note tracker and checks which notes it
 * starts, keeps, adds and releases. The tracker tests use one fixture that points the DFTModule at
 * three spectra, runs a block, and reads the tracker's own output frame, which carries its notes
 * over to the next block. The fitting tests leave the module out: a second fixture derives peaks
 * and region maps from the same kind of spectra and calls the scoring functions directly. Note ids
 * come from a global counter that other tests also advance, so checks compare its value before and
 * after, never absolute ids.
 */
#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "recognition/HighwayHypothesisFitting.h"
#include "recognition/HighwayTrackerModule.h"
#include "recognition/StringAssignment.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace highway_tracker_tests
{
using tonvexa::test::HostApiFixture;

constexpr double kRate = 44100.0;
// Bins per hertz, so a frequency times this gives its fractional bin: note 55 at 196 Hz lies at
// bin 18.2. Dividing a bin by it gives hertz again.
constexpr double kBinRate = 4096.0 / kRate;

// Hand-made spectra: Gaussian lobes (exact under log-parabolic interpolation) on a floor far
// below the noise floor. Lobe widths follow the frame lengths: short wide, long narrow.
struct HandSpectra
{
    // Each row has 4096 entries, but the floor and the lobes touch the lower 2048 only; the upper
    // half stays at zero.
    std::vector<float> s = std::vector<float> (4096, 0.0f);
    std::vector<float> m = std::vector<float> (4096, 0.0f);
    std::vector<float> l = std::vector<float> (4096, 0.0f);

    // Assigns rather than adds, so it wipes any lobes already drawn. Call it before Note.
    void Floor (float v = 1e-6f)
    {
        for (auto* x : { &s, &m, &l })
            for (int b = 0; b < 2048; ++b)
                (*x)[b] = v;
    }

    // Adds to what is there, so partials of several notes that share a bin sum up, as the chord
    // and octave tests need. Bins outside 0 to 2047 are skipped, which lets high harmonics run off
    // the end.
    static void Lobe (std::vector<float>& x, double bin, float amplitude, double sigma)
    {
        // Ten bins each side is enough for the widest lobe: at sigma 2.5 the Gaussian has dropped
        // to exp(-8), about 0.0003 of its peak.
        for (int b = (int) bin - 10; b <= (int) bin + 10; ++b)
            if (b >= 0 && b < 2048)
                x[b] += amplitude * (float) std::exp (-(b - bin) * (b - bin) / (2.0 * sigma * sigma));
    }

    // A note with eight harmonics falling as 1/h.
    void Note (double midi, float level = 0.1f, int harmonics = 8)
    {
        const double f0 = MidiToHz (midi);
        for (int h = 1; h <= harmonics; ++h)
        {
            // For note 55 the first harmonic falls at bin 18.2 and the eighth at about 145.6. The
            // peak height is the same in all three spectra; only the width differs.
            const double bin = h * f0 * kBinRate;
            Lobe (s, bin, level / h, 2.5);
            Lobe (m, bin, level / h, 1.3);
            Lobe (l, bin, level / h, 0.7);
        }
    }

    void Scale (float k)
    {
        for (auto* x : { &s, &m, &l })
            for (auto& v : *x)
                v *= k;
    }
};

// Runs the whole tracker module without analysing any audio. Member order matters: the tracker is
// built from slotApi and dft, so it is declared after them and is destroyed before them.
struct HighwayFixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 4 };
    DFTModule dft { slotApi };
    std::unique_ptr<HighwayTrackerModule> highway;
    HandSpectra spectra;
    DedoridAudioBlock block { 256 };
    DedoridFrame incoming;

    explicit HighwayFixture (int maximumNotes = 6)
    {
        highway = std::make_unique<HighwayTrackerModule> (slotApi, &dft, maximumNotes);
        highway->Prepare (1, (int) kRate, 256);
        // Set by hand, since the fixture never runs the DFTModule's own processing.
        dft.sampleRate = kRate;
        spectra.Floor();
        incoming.Clear();
    }

    void Publish()
    {
        // Stores pointers into the vectors, not copies. The vectors must therefore outlive the
        // blocks and must not be resized, while notes drawn later show up in place.
        dft.spectra->shortSpectrum = spectra.s.data();
        dft.spectra->middleSpectrum = spectra.m.data();
        dft.spectra->longSpectrum = spectra.l.data();
    }

    // Runs one block. The tests rely on the returned frame being the tracker's own outputFrame, so
    // a pointer kept from one call shows the state after later calls too.
    DedoridFrame* Step()
    {
        Publish();
        return highway->ProcessAudio (&block, &incoming);
    }

    // The incoming frame's voice list: one young voice per pitch, all of the given age.
    void SetIncoming (std::initializer_list<double> pitches, int age)
    {
        incoming.voiceCount = 0;
        int id = 1;
        for (double p : pitches)
        {
            auto& v = incoming.voices[incoming.voiceCount++];
            v.Clear();
            // The string is passed as -1, meaning none, so any string seen in the output was
            // assigned by the tracker. Ids count from 1 here and do not touch the global counter.
            v.Start (id++, (int) std::lround (p), (float) p, 50.0f, 0.5f, 0, -1);
            // Must follow Start, so that the requested age is the one that remains.
            v.age = age;
        }
    }

    const DedoridFrame& Out() const { return highway->outputFrame; }
};

TEST (HighwayTracker, ConstructionPassThroughAndMissingSpectra)
{
    HighwayFixture f;
    EXPECT_EQ (f.highway->pluginKind, 1);
    EXPECT_EQ (f.highway->maximumNoteCount, 6);
    EXPECT_EQ (f.highway->storedParameters, nullptr); // no host slot of its own
    EXPECT_EQ (f.highway->retrigger.sampleRate, kRate);
    EXPECT_EQ (f.highway->Process (&f.incoming), &f.incoming);
    // Before the DFTModule has published anything the incoming frame comes back.
    EXPECT_EQ (f.highway->ProcessAudio (&f.block, &f.incoming), &f.incoming);
    EXPECT_EQ (f.Out().reserved, 2u);
    // A block of 256 samples at 44.1 kHz lasts about 5.805 ms.
    EXPECT_NEAR (f.Out().blockMs, 256.0 / 44.1, 1e-3);
    PanelLayout layout;
    f.highway->GetPanelLayout (layout);
    EXPECT_EQ (layout.flags, 1u);
}

TEST (HighwayTracker, SilenceEndsEverythingAndFirstBlockStartsEmpty)
{
    HighwayFixture f;
    // Replaces the fixture's 1e-6 floor with exact zeros, so the tracker also meets spectra
    // without any level at all.
    f.spectra.Floor (0.0f);
    // Notes put in by hand before the first block are dropped by its reset.
    f.highway->outputFrame.voiceCount = 2;
    DedoridFrame* out = f.Step();
    EXPECT_EQ (out, &f.highway->outputFrame);
    EXPECT_EQ (out->voiceCount, 0);
    EXPECT_FALSE (f.highway->firstBlock);
    EXPECT_EQ (f.highway->lastStability, 0.0f);
    EXPECT_TRUE (f.highway->retrigger.retriggerEnabled);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (f.Step()->voiceCount, 0);
}

TEST (HighwayTracker, StabilityRisesAfterTwentyThreeSteadyBlocks)
{
    HighwayFixture f;
    f.spectra.Note (55.0);
    std::vector<float> stability;
    std::vector<bool> enabled;
    for (int b = 0; b < 30; ++b)
    {
        f.Step();
        stability.push_back (f.highway->lastStability);
        enabled.push_back (f.highway->retrigger.retriggerEnabled);
    }
    // Indices 0 to 22 are the 23 blocks that must still report zero; index 23, the 24th block, is
    // the first that can report a steady spectrum. Retriggering is enabled exactly while the
    // stability is low.
    for (int b = 0; b < 23; ++b)
    {
        EXPECT_EQ (stability[b], 0.0f) << b;
        EXPECT_TRUE (enabled[b]) << b;
    }
    EXPECT_NEAR (stability[23], 1.0f, 1e-5f);
    EXPECT_FALSE (enabled[23]);
    // A change in the short spectrum unsettles it again for twenty blocks.
    f.spectra.Note (64.0, 0.2f);
    // The note at 64 was added on top of the one at 55, so the old partials are unchanged and the
    // new ones alone must pull the stability down.
    f.Step();
    EXPECT_LT (f.highway->lastStability, 0.95f);
    EXPECT_TRUE (f.highway->retrigger.retriggerEnabled);
}

// A tracker's history starts at zero, also where a used tracker lived before it: the one built
// after it tracks the same blocks exactly as the first did.
TEST (HighwayTracker, TrackerBuiltAfterAUsedOneStartsFromEmptyHistory)
{
    HighwayFixture f;
    f.spectra.Note (55.0);
    const auto run = [&f] {
        std::vector<float> trace;
        for (int b = 0; b < 30; ++b)
        {
            const DedoridFrame* out = f.Step();
            trace.push_back (f.highway->lastStability);
            // Only stability and voice count go into the trace. Note ids are left out because the
            // global counter is not reset between two runs.
            trace.push_back ((float) out->voiceCount);
        }
        return trace;
    };
    // Looks at raw bytes, so padding and every field of the history must be zero, not just the
    // values the tracker happens to read.
    const auto zeroBytes = [] (const HighwayTrackerModule::History& history) {
        const auto* bytes = reinterpret_cast<const unsigned char*> (&history);
        return std::all_of (bytes, bytes + sizeof history, [] (unsigned char c) { return c == 0; });
    };
    const auto first = run();
    EXPECT_FALSE (zeroBytes (*f.highway->history)); // the note is in it now

    // The old tracker is freed before the new one is allocated, which gives the allocator the
    // chance to hand out the same, already written memory. Assigning directly would build the new
    // one while the old still held its block.
    f.highway.reset();
    f.highway = std::make_unique<HighwayTrackerModule> (f.slotApi, &f.dft, 6);
    // Checked before Prepare, so the zeros must come from construction itself.
    EXPECT_TRUE (zeroBytes (*f.highway->history));
    f.highway->Prepare (1, (int) kRate, 256);
    // Exact equality of floats is intended: the same spectra and the same starting state must give
    // the same 60 values.
    EXPECT_EQ (run(), first);
}

TEST (HighwayTracker, HintStartsANoteWithItsStringInTheFirstBlock)
{
    HighwayFixture f;
    f.spectra.Note (55.0);
    f.dft.hintPitch = 55.0f;
    f.dft.hintAge = 1;
    // Read before the block, so that the new note's id can be checked as taken from the counter
    // during or after this point.
    const int before = NoteIdCounter.load();
    DedoridFrame* out = f.Step();
    ASSERT_EQ (out->voiceCount, 1);
    const auto& v = out->voices[0];
    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.note, 55);
    EXPECT_NEAR (v.pitch.Current(), 55.0f, 0.05f);
    EXPECT_GE (v.nid, before);
    int notes[1] = { 55 };
    // Receives one note number per string. The expected string is the one whose entry is 55, or -1
    // if the assignment places it nowhere.
    int table[6];
    StringAssignment work;
    AssignNotesToStrings (work, notes, 1, table);
    int expected = -1;
    for (int s = 0; s < 6; ++s)
        if (table[s] == 55)
            expected = s;
    EXPECT_EQ (v.string, expected);
    EXPECT_EQ (f.highway->shownResolution, 0.0f); // a young single note above 112 Hz: short spectrum

    // The note continues with its id; the hint is no longer used while it sounds.
    const int id = v.nid;
    // The note had age 1 after its first block and ages by one per block, so twelve more give 13.
    // The hint stays set all the while and must not start a second note.
    for (int b = 0; b < 12; ++b)
        f.Step();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].nid, id);
    EXPECT_EQ (out->voices[0].age, 13);
    EXPECT_EQ (f.highway->shownResolution, 1.0f); // older than 9 blocks: middle spectrum
}

TEST (HighwayTracker, HintIgnoredWhenOldOrInaudible)
{
    struct Case
    {
        const char* name;
        float pitch;
        int age;
        float level;
    };
    // Each case breaks one condition and keeps the others valid. The first two leave a loud note
    // in the spectrum, which shows that sound alone does not start a note without a usable hint or
    // an incoming voice.
    const Case cases[] = {
        { "age 5", 55.0f, 5, 0.1f },
        { "pitch 0", 0.0f, 1, 0.1f },
        { "below the noise floor", 55.0f, 1, 2e-5f },
    };
    for (const auto& c : cases)
    {
        HighwayFixture f;
        f.spectra.Note (55.0, c.level);
        f.dft.hintPitch = c.pitch;
        f.dft.hintAge = c.age;
        EXPECT_EQ (f.Step()->voiceCount, 0) << c.name;
    }
}

TEST (HighwayTracker, YoungChordNotesJoinOneByOneOnTheirStrings)
{
    HighwayFixture f;
    f.spectra.Note (43.0);
    f.spectra.Note (47.0);
    f.spectra.Note (50.0);
    f.SetIncoming ({ 43.0, 47.0, 50.0 }, 1);
    // While the first note is younger than ten blocks it is scored alone on the short
    // spectrum, whose wide lobes merge the chord's partials; additions win once it is older.
    for (int b = 0; b < 15; ++b)
    {
        f.Step();
        ASSERT_LE (f.Out().voiceCount, 3);
    }
    const auto& out = f.Out();
    ASSERT_EQ (out.voiceCount, 3);
    int strings[128];
    // -2 marks a pitch that never appeared in the output, which keeps it apart from -1, a note
    // without a string.
    std::fill (std::begin (strings), std::end (strings), -2);
    for (int i = 0; i < out.voiceCount; ++i)
        strings[out.voices[i].note] = out.voices[i].string;
    EXPECT_EQ (strings[43], 0);
    EXPECT_EQ (strings[47], 1);
    EXPECT_EQ (strings[50], 2);
}

TEST (HighwayTracker, YoungOctaveJoinsOnlyWithPartialsOfItsOwn)
{
    // A2 sounds with eight partials. A young A3 from the recognizer lies wholly on A2's partials
    // unless the spectrum also holds A3's own upper partials (above A2's eighth): each peak
    // region counts once, so only then does the pair explain more than A2 alone.
    for (const bool ownPartials : { false, true })
    {
        HighwayFixture f;
        // A2 at 110 Hz has partials up to 880 Hz. A3 at 220 Hz shares its first four with them, at
        // 220, 440, 660 and 880 Hz; its fifth to eighth, from 1100 to 1760 Hz, are its own.
        f.spectra.Note (45.0);
        if (ownPartials)
            f.spectra.Note (57.0, 0.05f);
        f.dft.hintPitch = 45.0f;
        f.dft.hintAge = 1;
        // Twelve blocks take A2 past the age at which a lone note is scored on the short spectrum,
        // so the octave is judged with narrower lobes.
        for (int b = 0; b < 12; ++b)
            f.Step();
        ASSERT_EQ (f.Out().voiceCount, 1);
        ASSERT_EQ (f.Out().voices[0].note, 45);
        f.SetIncoming ({ 57.0 }, 1);
        bool joined = false;
        for (int b = 0; b < 5; ++b)
        {
            f.Step();
            // Joining in any of the five blocks counts, even if the note were dropped again. A2
            // must stay in slot 0 throughout.
            for (int i = 0; i < f.Out().voiceCount; ++i)
                joined = joined || f.Out().voices[i].note == 57;
            ASSERT_GE (f.Out().voiceCount, 1);
            EXPECT_EQ (f.Out().voices[0].note, 45);
        }
        EXPECT_EQ (joined, ownPartials);
    }
}

TEST (HighwayTracker, MaximumNoteCountStopsYoungAdditions)
{
    HighwayFixture f (1);
    f.spectra.Note (43.0);
    f.spectra.Note (57.0);
    f.SetIncoming ({ 43.0, 57.0 }, 1);
    for (int b = 0; b < 5; ++b)
        f.Step();
    EXPECT_EQ (f.Out().voiceCount, 1);
}

TEST (HighwayTracker, ReplacementWindowAndNoteIds)
{
    // Ids taken in the block after a lone note at 55 started: the young note is an addition
    // candidate from 0.66 semitone on, a replacement candidate only between 0.667 and 3.5.
    struct Case
    {
        float young;
        int ids;
    };
    // At 55.5 the distance of 0.5 is below both limits, so no id is taken. At 59 the distance of 4
    // allows only the addition, one id. At 57 the distance of 2 allows both trials, and each takes
    // its own id.
    for (const Case c : { Case { 55.5f, 0 }, Case { 59.0f, 1 }, Case { 57.0f, 2 } })
    {
        HighwayFixture f;
        f.spectra.Note (55.0);
        f.dft.hintPitch = 55.0f;
        f.dft.hintAge = 1;
        ASSERT_EQ (f.Step()->voiceCount, 1);
        f.spectra.Note (c.young, 0.1f);
        f.SetIncoming ({ c.young }, 1);
        // Read after the first block, so the id of the hinted note is not counted.
        const int before = NoteIdCounter.load();
        f.Step();
        EXPECT_EQ (NoteIdCounter.load() - before, c.ids) << c.young;
    }
}

TEST (HighwayTracker, ReleaseRules)
{
    HighwayFixture f;
    // The voices and the history are written directly and ReleaseNotes is called alone. A full
    // block would also fit the voices and store new spectra.
    auto& out = f.highway->outputFrame;
    f.highway->sampleRate = kRate;
    out.voiceCount = 3;
    const float pitches[3] = { 50.0f, 55.0f, 60.0f };
    for (int i = 0; i < 3; ++i)
    {
        out.voices[i].Clear();
        out.voices[i].Start (100 + i, (int) pitches[i], pitches[i], 50.0f, 0.5f, 0, 3);
        out.voices[i].age = 30;
        for (auto& h : out.voices[i].harmonics)
            h.heldAmplitude = 0.01f;
    }
    // Voice 1 is silent (energy below 1): 200·√(Σ held) < 1.
    for (auto& h : out.voices[1].harmonics)
        h.heldAmplitude = 1e-6f;
    // Voice 2 fades: its harmonic sum in the middle history falls to 0.3 of eleven blocks ago.
    const double b2 = MidiToHz (60.0) * kBinRate;
    const double b0 = MidiToHz (50.0) * kBinRate;
    for (int h = 1; h <= 11; ++h)
    {
        // Row 0 holds the block eleven back and row 11 the newest. Bins are rounded to the
        // nearest, so the fundamental of note 60 at 24.3 goes to bin 24 and that of note 50 at
        // 13.6 to bin 14. The two voices share no bins here, so neither ratio disturbs the other.
        f.highway->history->middleHistory[0][(int) std::floor (h * b2 + 0.5)] = 1.0f;
        f.highway->history->middleHistory[11][(int) std::floor (h * b2 + 0.5)] = 0.3f;
        // Voice 0 holds at 0.33: above the 0.324 limit.
        f.highway->history->middleHistory[0][(int) std::floor (h * b0 + 0.5)] = 1.0f;
        f.highway->history->middleHistory[11][(int) std::floor (h * b0 + 0.5)] = 0.33f;
    }
    f.highway->ReleaseNotes();
    ASSERT_EQ (out.voiceCount, 1);
    EXPECT_EQ (out.voices[0].nid, 100);
}

TEST (HighwayTracker, FadingTestReadsBinsPastTheRowAsZero)
{
    HighwayFixture f;
    auto& out = f.highway->outputFrame;
    out.voiceCount = 1;
    out.voices[0].Clear();
    out.voices[0].Start (7, 100, 100.0f, 50.0f, 0.5f, 0, -1); // 2637 Hz: harmonics past bin 2047
    for (auto& h : out.voices[0].harmonics)
        h.heldAmplitude = 0.01f;
    // The fundamental is near bin 244.9, so the eighth harmonic still fits at 1959 and the ninth
    // would be at 2204. Equal rows give equal sums for old and new, hence a ratio of 1, and the
    // note must stay.
    for (auto& row : f.highway->history->middleHistory)
        for (auto& v : row)
            v = 1.0f;
    f.highway->ReleaseNotes();
    EXPECT_EQ (out.voiceCount, 1);
}

TEST (HighwayTracker, NoteLevelMemoryDecaysAndHoldsTheStrongest)
{
    HighwayFixture f;
    f.highway->sampleRate = kRate;
    f.spectra.Note (55.0);
    f.highway->history->noteLevelMemory[10] = 1.0f;
    // Far above anything the spectrum can yield, so the decayed value must win over the fresh
    // measurement. Entry 10 has no sounding note and shows the plain decay by 0.95.
    f.highway->history->noteLevelMemory[55] = 1e6f;
    auto& out = f.highway->outputFrame;
    out.voiceCount = 1;
    out.voices[0].Clear();
    out.voices[0].Start (1, 55, 55.0f, 50.0f, 0.5f, 0, -1);
    f.highway->UpdateNoteLevelMemory (f.spectra.s.data());
    EXPECT_FLOAT_EQ (f.highway->history->noteLevelMemory[10], 0.95f);
    EXPECT_FLOAT_EQ (f.highway->history->noteLevelMemory[55], 0.95e6f);
    // With nothing remembered, the measured level wins and must match a direct measurement at the
    // same pitch.
    f.highway->history->noteLevelMemory[55] = 0.0f;
    f.highway->UpdateNoteLevelMemory (f.spectra.s.data());
    EXPECT_FLOAT_EQ (f.highway->history->noteLevelMemory[55],
                     MeasureHarmonics ((float) MidiToHz (55.0f), f.spectra.s.data(), kBinRate, 1.0, nullptr));
}

TEST (HighwayTracker, ChordBlocksAllocateNothing)
{
    HighwayFixture f;
    f.spectra.Note (43.0);
    f.spectra.Note (47.0);
    f.spectra.Note (50.0);
    f.SetIncoming ({ 43.0, 47.0, 50.0 }, 1);
    for (int b = 0; b < 5; ++b)
        f.Step();
    // Created only after five blocks, so allocations made while the tracker starts up are not
    // counted. Step itself only stores pointers and adds none.
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
        f.Step();
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (f.Out().voiceCount, 3);
}

// --- Hypothesis fitting on hand-made spectra ----------------------------------------------------

struct FitFixture
{
    HandSpectra spectra;
    int maps[3][2048] {};
    SpectralPeak peaks[3][50] {};
    int counts[3] {};
    HarmonicFit fits[3][50];
    VoicePeakMatchCache caches[3];
    // Holds pointers into this fixture's own arrays, so the fixture must stay where it is while
    // the inputs are in use.
    HighwayBlockInputs in;
    DedoridFrame frame;
    DedoridFrame out;
    DedoridFrame work;

    FitFixture() { spectra.Floor(); }

    // The block's preparation of its inputs, reduced to what the fitting reads.
    void Prepare (int preferred, float stability)
    {
        const std::vector<float>* x[3] = { &spectra.s, &spectra.m, &spectra.l };
        // The short spectrum keeps at most 10 peaks, the others up to 50, which is also the size
        // of the peak and fit arrays.
        const int limits[3] = { 10, 50, 50 };
        for (int r = 0; r < 3; ++r)
        {
            const float* v = x[r]->data();
            int starts[kMaxPeakRegions], bins[kMaxPeakRegions];
            const int k = FindPeakRegions (v, starts, bins, kMaxPeakRegions);
            std::fill (std::begin (maps[r]), std::end (maps[r]), 0);
            // A region runs from its start to the next region's start, and the last one to bin
            // 2047. Bins before the first start keep region 0 from the fill above.
            for (int m = 0; m < k; ++m)
                for (int b = starts[m]; b < (m < k - 1 ? starts[m + 1] : 2048); ++b)
                    maps[r][b] = m;
            std::vector<SpectralPeak> all;
            for (int i = 3; i <= 510; ++i)
            {
                float p, a;
                // Gives a fractional bin and an amplitude, and the bin is turned into hertz when
                // stored. The 1e-4 limit keeps the 1e-6 floor from producing peaks.
                if (InterpolateLogPeak (v, i, p, a) && a > 1e-4f)
                    all.push_back ({ (float) (p / kBinRate), a });
            }
            // Sorting comes before the cut to the limit, so the strongest peaks are the ones kept.
            std::sort (all.begin(), all.end(), PeakByAmplitudeDescending);
            counts[r] = std::min ((int) all.size(), limits[r]);
            std::copy (all.begin(), all.begin() + counts[r], peaks[r]);
            HarmonicFitRatios (peaks[r], counts[r], fits[r]);
            // Match records are valid for one block's peaks only, so new peaks need an empty
            // cache.
            caches[r].Clear();
            in.spectra[r] = { v, maps[r], peaks[r], counts[r], fits[r], &caches[r] };
        }
        in.rate = kRate;
        in.binRate = kBinRate;
        in.hopMs = 256.0 / kRate * 1000.0;
        in.preferredResolution = preferred;
        in.stability = stability;
    }

    // A sounding voice as a previous block would have left it: harmonics measured on M.
    void AddVoice (int id, float pitch, int age)
    {
        // Draw the notes first: the harmonics are measured on the middle spectrum as it stands at
        // this call.
        auto& v = frame.voices[frame.voiceCount++];
        v.Clear();
        v.Start (id, (int) std::lround (pitch), pitch, 50.0f, 0.5f, 0, -1);
        // The harmonics are measured while the voice still counts as new; the requested age is set
        // afterwards.
        v.age = 0;
        AnalyseVoiceHarmonics (v, pitch, spectra.m.data(), (float) kBinRate, 1.0f, 1.03f);
        v.age = age;
    }
};

TEST (HighwayFitting, ResolutionChoice)
{
    struct Case
    {
        const char* name;
        std::vector<float> pitches;
        int age;
        int preferred;
        float resolution;
    };
    // Resolution 0 is the short spectrum, 1 the middle and 2 the long. Note 43 is 98 Hz, below the
    // 112 Hz limit, so it uses the middle one even when young. The last case would choose 0 by
    // itself and shows that a preferred resolution overrides that.
    const Case cases[] = {
        { "one note below 112 Hz", { 43.0f }, 3, 0, 1.0f },
        { "young note above 112 Hz", { 55.0f }, 3, 0, 0.0f },
        { "note of ten blocks", { 55.0f }, 10, 0, 1.0f },
        { "three notes", { 43.0f, 47.0f, 50.0f }, 20, 0, 2.0f },
        { "preferred long", { 55.0f }, 3, 2, 2.0f },
    };
    for (const auto& c : cases)
    {
        FitFixture f;
        for (float p : c.pitches)
            f.spectra.Note (p);
        int id = 1;
        for (float p : c.pitches)
            f.AddVoice (id++, p, c.age);
        f.Prepare (c.preferred, 1.0f);
        const HypothesisScore s = ScoreHypothesis (f.in, f.frame);
        EXPECT_GT (s.score, 0.0f) << c.name;
        EXPECT_EQ (s.resolution, c.resolution) << c.name;
        for (int i = 0; i < f.frame.voiceCount; ++i)
        {
            // Scoring works on the frame it is given: a successful fit writes the new pitch and
            // raises the age by one.
            EXPECT_EQ (f.frame.voices[i].age, c.age + 1) << c.name;
            EXPECT_NEAR (f.frame.voices[i].pitch.Current(), c.pitches[i], 0.1f) << c.name;
        }
    }
}

TEST (HighwayFitting, PlayabilityOfAddedNotes)
{
    struct Case
    {
        const char* name;
        std::vector<float> pitches; // the last one is the added note (age 0)
        bool playable;
    };
    const Case cases[] = {
        { "two notes below 44.67", { 40.0f, 42.0f }, false },
        { "E and A ranges", { 40.0f, 45.0f }, true },
        { "two in A range move one to E", { 45.0f, 47.0f }, true },
        { "fourth note below 54.67", { 40.0f, 45.0f, 50.0f, 52.0f }, false },
        { "high notes do not count", { 40.0f, 60.0f, 64.0f, 67.0f }, true },
    };
    for (const auto& c : cases)
    {
        DedoridFrame frame;
        frame.voiceCount = 0;
        for (size_t i = 0; i < c.pitches.size(); ++i)
        {
            auto& v = frame.voices[frame.voiceCount++];
            v.Start ((int) i + 1, (int) c.pitches[i], c.pitches[i], 50.0f, 0.5f, 0, -1);
            // Age 0 marks the added note; the others count as already sounding.
            v.age = i + 1 == c.pitches.size() ? 0 : 5;
        }
        EXPECT_EQ (HypothesisIsPlayable (frame), c.playable) << c.name;
    }

    // An unplayable addition scores (0, 0) whatever the spectrum holds.
    FitFixture f;
    f.spectra.Note (40.0f);
    f.spectra.Note (42.0f);
    f.AddVoice (1, 40.0f, 20);
    f.AddVoice (2, 42.0f, 0);
    f.Prepare (0, 1.0f);
    const HypothesisScore s = ScoreHypothesis (f.in, f.frame);
    EXPECT_EQ (s.score, 0.0f);
    EXPECT_EQ (s.resolution, 0.0f);
}

TEST (HighwayFitting, TwoVoicesOnOneSemitoneFail)
{
    FitFixture f;
    f.spectra.Note (55.0f);
    f.AddVoice (1, 55.0f, 20);
    // 55.0 and 55.2 both round to 55, so the two voices claim the same semitone and the whole fit
    // is worth nothing.
    f.AddVoice (2, 55.2f, 20);
    f.Prepare (1, 1.0f);
    SpectrumFit fit;
    EXPECT_EQ (FitVoicesOnSpectrum (f.frame, f.in.spectra[1], kBinRate, fit, 2), 0.0f);
}

TEST (HighwayFitting, LoneNoteChangingSemitoneIsVetoedWhileUnstable)
{
    // The limit itself passes: at 0.8 the change of semitone is accepted, and only values below it
    // are vetoed.
    for (const float stability : { 0.5f, 0.8f })
    {
        FitFixture f;
        f.spectra.Note (54.4f);
        f.AddVoice (1, 54.4f, 20);
        // The voice remembers 54.6 (rounds to 55); the spectrum says 54.4 (rounds to 54).
        f.frame.voices[0].SetPitch (54.6f);
        f.Prepare (1, stability);
        const HypothesisScore s = ScoreHypothesis (f.in, f.frame);
        if (stability < 0.8f)
        {
            EXPECT_EQ (s.score, 0.0f);
            EXPECT_EQ (f.frame.voices[0].age, 20); // untouched
        }
        else
        {
            EXPECT_GT (s.score, 0.0f);
            EXPECT_NEAR (f.frame.voices[0].pitch.Current(), 54.4f, 0.05f);
        }
    }
}

TEST (HighwayFitting, MatchRecordsIgnorePeaksFartherThanFiveHertz)
{
    FitFixture f;
    f.spectra.Note (55.0f);
    f.AddVoice (77, 55.0f, 20);
    // The voice's remembered partials sit 6 Hz above the spectrum's.
    for (auto& h : f.frame.voices[0].harmonics)
        h.frequency += 6.0;
    f.Prepare (1, 1.0f);
    SpectrumFit fit;
    FitVoicesOnSpectrum (f.frame, f.in.spectra[1], kBinRate, fit, 2);
    const VoicePeakMatch* record = f.caches[1].Find (77);
    ASSERT_NE (record, nullptr);
    for (int m = 1; m <= 5; ++m)
    {
        // 99999 together with a zero frequency is the record's way of saying that no peak was
        // matched.
        EXPECT_EQ (record->distance[m], 99999.0f) << m;
        EXPECT_EQ (record->peak[m].frequency, 0.0f) << m;
    }
    // Within the block the cached record is reused: one record per voice id.
    FitVoicesOnSpectrum (f.frame, f.in.spectra[1], kBinRate, fit, 2);
    EXPECT_EQ (f.caches[1].count, 1);
}

TEST (HighwayFitting, CandidateLimitsAndNoteIds)
{
    struct Case
    {
        const char* name;
        float candidateMidi;
        float level;
        int idsTaken;
        int voicesAfter; // voices of the best frame, −1 when nothing scored
    };
    // Note 90 is about 1480 Hz, and 43.5 is only 0.5 from the sounding 43; both are refused before
    // an id is taken. The strength limit acts later: an id is already used up, yet the best frame
    // has one voice instead of two.
    const Case cases[] = {
        { "at or above 1400 Hz", 90.0f, 0.1f, 0, -1 },
        { "within 0.66 of a sounding note", 43.5f, 0.1f, 0, -1 },
        { "strength above 10000", 55.0f, 3000.0f, 1, 1 },
        { "an audible new note", 55.0f, 0.1f, 1, 2 },
    };
    for (const auto& c : cases)
    {
        FitFixture f;
        f.spectra.Note (43.0f);
        f.spectra.Note (c.candidateMidi, c.level);
        f.AddVoice (1, 43.0f, 20);
        f.Prepare (1, 1.0f);
        const float candidate = (float) MidiToHz (c.candidateMidi);
        // A count no real result can have, so the check below can tell that the output frame was
        // never written.
        f.out.voiceCount = -1;
        const int before = NoteIdCounter.load();
        const HypothesisScore s = TryCandidateNotes (f.in, f.frame, &candidate, 1, f.out, f.work);
        EXPECT_EQ (NoteIdCounter.load() - before, c.idsTaken) << c.name;
        if (c.voicesAfter < 0)
        {
            EXPECT_EQ (s.score, 0.0f) << c.name;
            EXPECT_EQ (f.out.voiceCount, -1) << c.name;
        }
        else
        {
            EXPECT_GT (s.score, 0.0f) << c.name;
            EXPECT_EQ (f.out.voiceCount, c.voicesAfter) << c.name;
        }
        EXPECT_EQ (f.frame.voiceCount, 1) << c.name; // the base is not changed
        EXPECT_EQ (f.frame.voices[0].age, 20) << c.name;
    }
}
} // namespace highway_tracker_tests
