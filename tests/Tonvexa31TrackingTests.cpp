// The second half of the 3.1 core's block: the slot table driven by scripted candidate lists
// over hand-written band levels and spectra, and the whole block on synthetic tones.
#include "framework/DedoridAudioBlock.h"
#include "recognition/Tonvexa31Core.h"
#include "tests/PluckedString.h"
#include "tests/Tonvexa31Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace tonvexa31_tracking_tests
{
using tonvexa::test::Tonvexa31Fixture;

constexpr float kA3 = 220.0f, kC4 = 261.6256f, kE4 = 329.6276f;

TEST (Tonvexa31Tracking, AdmissionStartsOneVoiceThatFollowsItsSlotAndEndsWithIt)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    f.PaintTone (kA3, 1.0f);
    const int id = NoteIdCounter.load();
    DedoridFrame& frame = f.Track ({ { kA3, 5.0f } }, { { kA3, 3.0f } });
    const int slot = f.ActiveSlot();
    ASSERT_GE (slot, 0);
    EXPECT_EQ (core.slots[slot].age, 1);
    EXPECT_EQ (core.slots[slot].frequency, kA3);
    EXPECT_EQ (core.slots[slot].score, 5.0f);
    EXPECT_EQ (core.newNoteLogCount, 1);
    EXPECT_EQ (core.newNoteLog[0].frequency, kA3);
    EXPECT_EQ (core.activeSlotSnapshot[0].frequency, kA3);
    EXPECT_EQ (core.activeSlotSnapshot[1].score, 0.0f);
    // The voice waits until the slot has held its pitch for one more block; no id is taken
    // meanwhile.
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), id);

    f.Track ({ { kA3, 5.0f } }, {});
    EXPECT_EQ (f.ActiveSlot(), slot);
    EXPECT_EQ (core.slots[slot].age, 2);
    ASSERT_EQ (frame.voiceCount, 1);
    const auto& voice = frame.voices[0];
    EXPECT_EQ (voice.nid, id);
    EXPECT_EQ (NoteIdCounter.load(), id + 1);
    EXPECT_EQ (core.slotVoiceIds[slot], id);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.note, 57);
    EXPECT_EQ (voice.string, -1);
    EXPECT_EQ (voice.legato, 0);
    EXPECT_NEAR (voice.pitch.Current(), 57.0f, 1e-4f);
    EXPECT_NEAR (voice.pressure.Current(), 200.0f * std::sqrt (core.HarmonicSum (kA3).sum), 1e-3f);
    EXPECT_FLOAT_EQ (voice.brightness.Current(), voice.Brightness());
    EXPECT_EQ (frame.blockMs, 2.9f);
    for (int k = 1; k <= 11; ++k)
    {
        EXPECT_DOUBLE_EQ (voice.harmonics[k - 1].frequency, k * (double) kA3);
        EXPECT_EQ (voice.harmonics[k - 1].heldAmplitude, core.slots[slot].harmonicLevels[k - 1]);
        EXPECT_NEAR (voice.harmonics[k - 1].amplitude, 1.0f / (float) k, 1e-5f) << k;
    }
    EXPECT_GT (core.loudestVoiceAgreement, 0.9f);

    // Continued a little higher: the same voice, one step older.
    f.ClearLevels();
    f.PaintTone (221.0f, 1.0f);
    f.Track ({ { 221.0f, 5.0f } }, {});
    EXPECT_EQ (f.ActiveSlot(), slot);
    EXPECT_EQ (core.slots[slot].age, 3);
    EXPECT_EQ (core.newNoteLogCount, 0);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id);
    EXPECT_EQ (frame.voices[0].age, 2);
    EXPECT_NEAR (frame.voices[0].pitch.Current(), HzToMidi (221.0f), 1e-4f);
    // The table as it stood at the start of this block, for the next one.
    EXPECT_EQ (core.previousSlots[slot].age, 2);
    EXPECT_EQ (core.previousSlots[slot].frequency, kA3);

    // No candidate: the slot is released (keeping age and frequency) and the voice ends at once.
    f.Track ({}, {});
    EXPECT_EQ (f.ActiveSlot(), -1);
    EXPECT_EQ (core.slots[slot].age, 3);
    EXPECT_EQ (core.slots[slot].frequency, 221.0f);
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (core.slotVoiceIds[slot], 0);
    EXPECT_EQ (core.loudestVoiceAgreement, 0.0f);
    EXPECT_EQ (core.activeSlotSnapshot[0].score, 0.0f);

    // The next note goes to the free slot whose last note lay nearest: the same one.
    f.ClearLevels();
    f.PaintTone (300.0f, 1.0f);
    f.Track ({ { 300.0f, 5.0f } }, { { 300.0f, 1.0f } });
    EXPECT_EQ (f.ActiveSlot(), slot);
    EXPECT_EQ (frame.voiceCount, 0);
    f.Track ({ { 300.0f, 5.0f } }, {});
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id + 1);
}

// The first blocks of a pluck may read its pitch well off the note (the analyses still hold
// mostly the time before the pluck) and glide from there. A voice starts only once the slot's
// pitch agrees within 0.2 semitone with its pitch a block before and is not moving away from its
// nearest note, so the note sounds on the key it settles on.
TEST (Tonvexa31Tracking, AVoiceStartsOnlyOnceItsPitchHasSettled)
{
    struct Case
    {
        const char* name;
        std::vector<float> reads; // MIDI notes of the first blocks; the last one holds after them
        int settled;              // the key the voice must sound
        int voiceBlock;           // the block (0-based) that starts the voice
    };
    const Case cases[] = {
        { "exact", { 45.0f }, 45, 1 },
        { "firstBlockSemitoneHigh", { 45.62f, 45.0f }, 45, 2 },
        { "firstBlockLow", { 44.55f, 45.0f }, 45, 2 },
        { "smallDrift", { 45.1f, 45.0f }, 45, 1 },
        // Within the tolerance of its key a pitch may waver away from it and still start.
        { "waverNearTheKey", { 45.0f, 45.15f }, 45, 1 },
        // A2 at 44.1 kHz: the first two reads agree within the tolerance on key 46 while the pitch
        // glides down to 45; the voice waits until the pitch moves towards its key (here the
        // slot crossing to 45 is a new slot, admitted a block later).
        { "glideDownFromKeyAbove", { 45.62f, 45.57f, 45.40f, 45.21f, 45.09f, 45.02f }, 45, 4 },
        { "glideUpFromKeyBelow", { 44.38f, 44.43f, 44.60f, 44.80f, 44.95f }, 45, 2 },
    };
    for (const auto& c : cases)
    {
        Tonvexa31Fixture f;
        std::vector<int> notes;
        int voiceBlock = -1;
        for (int b = 0; b < 8; ++b)
        {
            const float hz = (float) MidiToHz (c.reads[(size_t) std::min (b, (int) c.reads.size() - 1)]);
            f.ClearLevels();
            f.PaintTone (hz, 1.0f);
            DedoridFrame& frame = f.Track ({ { hz, 5.0f } }, { { hz, 3.0f } });
            ASSERT_LE (frame.voiceCount, 1) << c.name;
            if (frame.voiceCount == 1 && (notes.empty() || notes.back() != frame.voices[0].nid))
            {
                notes.push_back (frame.voices[0].nid);
                EXPECT_EQ (frame.voices[0].note, c.settled) << c.name;
                voiceBlock = voiceBlock < 0 ? b : voiceBlock;
            }
        }
        EXPECT_EQ (notes.size(), 1u) << c.name;
        EXPECT_EQ (voiceBlock, c.voiceBlock) << c.name;
    }
}

struct ToleranceCase
{
    const char* name;
    float frequency, ratio;
    int age;
    bool continues;
};

void PrintTo (const ToleranceCase& c, std::ostream* os) { *os << c.name; }

class Tonvexa31Continuation : public ::testing::TestWithParam<ToleranceCase>
{
};

// A slot takes a candidate within 1.0008^sqrt(F) of its frequency, or, while 19 blocks old or
// younger, any candidate of its rounded note.
TEST_P (Tonvexa31Continuation, ToleranceAndSameNote)
{
    const ToleranceCase& c = GetParam();
    Tonvexa31Fixture f;
    auto& core = *f.core;
    core.slots[5] = { c.age, c.frequency, 1.0f, 0.0f, {} };
    core.previousSlots[5] = core.slots[5]; // it sounded at that pitch before, too
    const float candidate = c.frequency * c.ratio;
    f.PaintTone (candidate, 1.0f);
    f.Track ({ { candidate, 2.0f } }, {});
    if (c.continues)
    {
        EXPECT_EQ (core.slots[5].age, c.age + 1);
        EXPECT_EQ (core.slots[5].frequency, candidate);
    }
    else
    {
        EXPECT_EQ (core.slots[5].score, 0.0f);
        EXPECT_EQ (core.slots[5].age, c.age);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, Tonvexa31Continuation,
                          ::testing::Values (ToleranceCase { "E2_within", 82.41f, 1.0070f, 30, true },
                                             ToleranceCase { "E2_beyond", 82.41f, 1.0076f, 30, false },
                                             ToleranceCase { "E4_within", 329.63f, 1.0143f, 30, true },
                                             ToleranceCase { "E4_beyond", 329.63f, 1.0150f, 30, false },
                                             ToleranceCase { "Hz980_within", 980.0f, 1.0250f, 30, true },
                                             ToleranceCase { "Hz980_beyond", 980.0f, 1.0262f, 30, false },
                                             ToleranceCase { "SameNoteAge19", 220.0f, 1.027f, 19, true },
                                             ToleranceCase { "SameNoteAge20", 220.0f, 1.027f, 20, false },
                                             ToleranceCase { "OtherNoteYoung", 220.0f, 1.04f, 5, false },
                                             ToleranceCase { "Lower", 220.0f, 1.0f / 1.027f, 3, true }),
                          [] (const ::testing::TestParamInfo<ToleranceCase>& info) { return info.param.name; });

struct RankCase
{
    const char* name;
    int levelPlace, rootPlace; // rootPlace < 0: no root candidate of the note
    bool passes;
};

void PrintTo (const RankCase& c, std::ostream* os) { *os << c.name; }

class Tonvexa31Rank : public ::testing::TestWithParam<RankCase>
{
};

// A new note must also stand high among the root candidates: (i1 + 1)(i2 + 1) <= 7 and
// i1 + i2 <= 3. A candidate that fails leaves no trace.
TEST_P (Tonvexa31Rank, PlacesInBothLists)
{
    const RankCase& c = GetParam();
    Tonvexa31Fixture f;
    auto& core = *f.core;
    const float others[] = { 400.0f, 500.0f, 600.0f, 700.0f };
    PeakCandidate levels[3] = { { 800.0f, 3.0f }, { 900.0f, 2.0f }, { 1000.0f, 1.0f } };
    levels[c.levelPlace].frequency = kA3;
    PeakCandidate roots[4];
    for (int i = 0; i < 4; ++i)
        roots[i] = { others[i], 4.0f - (float) i };
    if (c.rootPlace >= 0)
        roots[c.rootPlace].frequency = kA3 * 1.01f; // another candidate of the same note
    f.PaintTone (kA3, 1.0f);
    f.Track ({ levels[0], levels[1], levels[2] }, { roots[0], roots[1], roots[2], roots[3] });
    EXPECT_EQ (core.newNoteLogCount, c.passes ? 1 : 0);
    const int slot = f.ActiveSlot();
    EXPECT_EQ (slot >= 0 && core.slots[slot].frequency == kA3, c.passes);
}

INSTANTIATE_TEST_SUITE_P (Table, Tonvexa31Rank,
                          ::testing::Values (RankCase { "First_First", 0, 0, true }, RankCase { "First_Fourth", 0, 3, true },
                                             RankCase { "Second_Third", 1, 2, true }, RankCase { "Third_Second", 2, 1, true },
                                             RankCase { "Second_Fourth", 1, 3, false },
                                             RankCase { "Third_Third", 2, 2, false },
                                             RankCase { "NoRootOfTheNote", 0, -1, false }),
                          [] (const ::testing::TestParamInfo<RankCase>& info) { return info.param.name; });

TEST (Tonvexa31Tracking, OneNewNotePerBlockTheRestLogged)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    f.PaintTone (kA3, 1.0f);
    f.PaintTone (kE4, 1.0f);
    DedoridFrame& frame = f.Track ({ { kA3, 5.0f }, { kE4, 4.0f } }, { { kA3, 3.0f }, { kE4, 2.0f } });
    ASSERT_EQ (core.newNoteLogCount, 2);
    EXPECT_EQ (core.newNoteLog[0].frequency, kA3);
    EXPECT_EQ (core.newNoteLog[1].frequency, kE4);
    const int slot = f.ActiveSlot();
    ASSERT_GE (slot, 0);
    EXPECT_EQ (core.slots[slot].frequency, kA3);
    EXPECT_EQ (frame.voiceCount, 0); // until two more blocks at the same pitch
    f.Track ({ { kA3, 5.0f } }, {});
    f.Track ({ { kA3, 5.0f } }, {});
    EXPECT_EQ (frame.voiceCount, 1);
}

TEST (Tonvexa31Tracking, StrengthMustPassTheGateAndShowInTheSpectrum)
{
    {
        Tonvexa31Fixture f;
        f.core->gateThreshold.store (1.0e9f);
        f.PaintTone (kA3, 1.0f);
        f.Track ({ { kA3, 5.0f } }, { { kA3, 3.0f } });
        EXPECT_EQ (f.core->newNoteLogCount, 1); // logged, not admitted
        EXPECT_EQ (f.ActiveSlot(), -1);
    }
    {
        // Harmonics 1..11 stand in the bank but not in the spectrum, which agrees with the bank
        // only at the twelfth harmonic: strong enough, but without a harmonic sum, no note.
        Tonvexa31Fixture f;
        auto& core = *f.core;
        f.PaintTone (kA3, 1.0f, false);
        core.shortBandLevels[254] = core.shortBandLevels[255] = 0.5f;
        const int bin = (int) (12.0f * kA3 * 4096.0f / 44100.0f);
        core.spectrum[bin] = core.spectrum[bin + 1] = 0.5f;
        ASSERT_GT (core.HarmonicAgreement (kA3), 0.0f);
        ASSERT_EQ (core.HarmonicSum (kA3).sum, 0.0f);
        f.Track ({ { kA3, 5.0f } }, { { kA3, 3.0f } });
        EXPECT_EQ (core.newNoteLogCount, 1);
        EXPECT_EQ (f.ActiveSlot(), -1);
    }
}

TEST (Tonvexa31Tracking, AStrongerSoundingNoteKeepsTheNewOneOutUntilItWeakens)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    core.gateThreshold.store (0.0f);
    f.PaintTone (kA3, 1.0f);
    DedoridFrame& frame = f.Track ({ { kA3, 5.0f } }, { { kA3, 3.0f } });
    f.Track ({ { kA3, 5.0f } }, {});
    f.Track ({ { kA3, 5.0f } }, {});
    const int slot = f.ActiveSlot();
    ASSERT_GE (slot, 0);
    ASSERT_EQ (frame.voiceCount, 1);
    const int id = frame.voices[0].nid;

    // A weaker C4 beside it passes the rank and gate tests but is not admitted.
    f.PaintTone (kC4, 0.3f);
    ASSERT_GT (core.HarmonicContrast (kC4, 1.0f).rootContrast, 0.0f); // strong enough for the gate
    ASSERT_GT (core.NoteExplainedFraction (kC4), 0.0f);
    f.Track ({ { kA3, 5.0f }, { kC4, 4.0f } }, { { kA3, 3.0f }, { kC4, 2.0f } });
    EXPECT_EQ (core.newNoteLogCount, 1);
    EXPECT_EQ (f.ActiveSlot(), slot);
    EXPECT_EQ (core.slots[slot].age, 4);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id);

    // A stronger C4 is admitted: every other slot is released, and the new note takes the
    // slot of the note it replaces, whose voice restarts in place with id + 10000.
    f.ClearLevels();
    f.PaintTone (kA3, 0.2f);
    f.PaintTone (kC4, 1.0f);
    f.Track ({ { kC4, 5.0f }, { kA3, 4.0f } }, { { kC4, 3.0f }, { kA3, 2.0f } });
    EXPECT_EQ (f.ActiveSlot(), slot);
    EXPECT_EQ (core.slots[slot].frequency, kC4);
    EXPECT_EQ (core.slots[slot].age, 1);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id + 10000);
    EXPECT_EQ (core.slotVoiceIds[slot], id + 10000);
    EXPECT_EQ (frame.voices[0].note, 60);
    EXPECT_EQ (frame.voices[0].age, 1);
}

TEST (Tonvexa31Tracking, MatureSlotCrossingToAnotherNoteIsReattacked)
{
    struct Case
    {
        float from, to;
        bool reattacked;
    };
    // 226.45 Hz is the half-way point between notes 57 and 58.
    const Case cases[] = { { 226.0f, 228.0f, true }, { 226.3f, 226.7f, false }, { 224.0f, 225.5f, false } };
    for (const auto& c : cases)
    {
        Tonvexa31Fixture f;
        auto& core = *f.core;
        f.PaintTone (c.from, 1.0f);
        DedoridFrame& frame = f.Track ({ { c.from, 5.0f } }, { { c.from, 3.0f } });
        const int slot = f.ActiveSlot();
        ASSERT_GE (slot, 0);
        for (int b = 0; b < 11; ++b)
            f.Track ({ { c.from, 5.0f } }, {});
        ASSERT_EQ (core.slots[slot].age, 12);
        const int id = frame.voices[0].nid;

        f.ClearLevels();
        f.PaintTone (c.to, 1.0f);
        f.Track ({ { c.to, 5.0f } }, {});
        ASSERT_EQ (f.ActiveSlot(), slot) << c.to;
        ASSERT_EQ (frame.voiceCount, 1);
        if (c.reattacked)
        {
            EXPECT_EQ (core.slots[slot].age, 1);
            EXPECT_EQ (core.slots[slot].spare, 0.0f);
            EXPECT_EQ (frame.voices[0].nid, id + 10000);
            EXPECT_EQ (frame.voices[0].age, 1);
            EXPECT_EQ (frame.voices[0].note, 58);
            // A young slot is not re-evaluated: the next block only continues it.
            f.Track ({ { c.to, 5.0f } }, {});
            EXPECT_EQ (core.slots[slot].age, 2);
            EXPECT_EQ (frame.voices[0].nid, id + 10000);
        }
        else
        {
            EXPECT_EQ (core.slots[slot].age, 13) << c.to;
            EXPECT_EQ (frame.voices[0].nid, id);
            EXPECT_EQ (frame.voices[0].age, 12); // its voice started a block after the slot
        }
    }
}

TEST (Tonvexa31Tracking, MatureHarmonicLevelsRiseByAtMostOnePercent)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    f.PaintTone (kA3, 1.0f);
    f.Track ({ { kA3, 5.0f } }, { { kA3, 3.0f } });
    const int slot = f.ActiveSlot();
    for (int b = 0; b < 8; ++b)
        f.Track ({ { kA3, 5.0f } }, {});
    ASSERT_EQ (core.slots[slot].age, 9);
    f.ClearLevels();
    f.PaintTone (kA3, 2.0f);
    f.Track ({ { kA3, 5.0f } }, {});
    EXPECT_NEAR (core.slots[slot].harmonicLevels[0], 1.01f, 1e-5f);
    EXPECT_NEAR (core.slots[slot].harmonicLevels[1], 0.505f, 1e-5f);
    // Falling levels are taken at once.
    f.ClearLevels();
    f.PaintTone (kA3, 0.5f);
    f.Track ({ { kA3, 5.0f } }, {});
    EXPECT_NEAR (core.slots[slot].harmonicLevels[0], 0.5f, 1e-5f);
}

TEST (Tonvexa31Tracking, RefusedVoicesStillTakeTheirId)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    f.PaintTone (kA3, 1.0f);
    // A harmonic sum above 2500 gives a pressure above 10000: no voice is started.
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = (int) ((float) k * kA3 * 4096.0f / 44100.0f);
        core.spectrum[bin] = core.spectrum[bin + 1] = 3000.0f / (float) k;
    }
    const int id = NoteIdCounter.load();
    DedoridFrame& frame = f.Track ({ { kA3, 5.0f } }, { { kA3, 3.0f } });
    const int slot = f.ActiveSlot();
    ASSERT_GE (slot, 0);
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (core.slotVoiceIds[slot], 0);
    EXPECT_EQ (NoteIdCounter.load(), id); // the voice waits for a settled pitch
    f.Track ({ { kA3, 5.0f } }, {});
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), id + 1);
    f.Track ({ { kA3, 5.0f } }, {});
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), id + 2);

    // With an ordinary level the slot gets its voice, new at age 1 while the slot is older.
    f.ClearLevels();
    f.PaintTone (kA3, 1.0f);
    f.Track ({ { kA3, 5.0f } }, {});
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id + 2);
    EXPECT_EQ (frame.voices[0].age, 1);
    EXPECT_EQ (core.slots[slot].age, 4);
}

// --- Whole blocks on synthetic tones ------------------------------------------------------------

TEST (Tonvexa31Tracking, HarmonicToneStepGivesOneVoiceAtATime)
{
    for (int rate : { 44100, 48000 })
    {
        Tonvexa31Fixture f (rate);
        auto& core = *f.core;
        MonoBuffer block;
        long t = 0;
        struct Segment
        {
            double hz;
            int note;
        };
        int firstNote = 0, firstAge = 0, firstString = 0, firstBlock = -1;
        for (const Segment s : { Segment { 220.0, 57 }, Segment { 261.6256, 60 } })
        {
            int seen = 0, onsetBlock = -1;
            for (int b = 0; b < 100; ++b, t += 128)
            {
                tonvexa::test::HarmonicTone (block, 128, s.hz, rate, t);
                DedoridFrame& frame = core.Process (block);
                ASSERT_LE (frame.voiceCount, 1) << rate;
                if (frame.voiceCount == 1 && frame.voices[0].note == s.note)
                {
                    if (onsetBlock < 0)
                    {
                        onsetBlock = b;
                        if (s.note == 57)
                        {
                            firstNote = frame.voices[0].note;
                            firstAge = frame.voices[0].age;
                            firstString = frame.voices[0].string;
                            firstBlock = b;
                        }
                        EXPECT_EQ (frame.voices[0].age, 1) << rate << " " << s.note;
                    }
                    ++seen;
                }
            }
            EXPECT_GE (onsetBlock, 0) << rate << " " << s.note;
            EXPECT_LE (onsetBlock, 12) << rate << " " << s.note; // within about 35 ms
            EXPECT_GE (seen, 85) << rate << " " << s.note;
        }
        EXPECT_EQ (firstNote, 57);
        EXPECT_EQ (firstAge, 1);
        EXPECT_EQ (firstString, -1);
        EXPECT_GE (firstBlock, 0);

        // Silence: the voice ends once the transform's frame holds no more of the tone, and
        // every later block's frame is empty.
        block.sampleCount = 128;
        std::fill (std::begin (block.samples), std::end (block.samples), 0.0f);
        int ended = -1;
        for (int b = 0; b < 60; ++b)
        {
            const int voices = core.Process (block).voiceCount;
            if (voices == 0 && ended < 0)
                ended = b;
            if (ended >= 0)
            {
                ASSERT_EQ (voices, 0) << rate << " block " << b;
            }
        }
        EXPECT_GE (ended, 0);
        EXPECT_LE (ended, 15) << rate;
    }
}
// The notes the core sounds on a string's plucks, fed in 128-sample blocks: each voice id is a
// note-on (a re-attack in place takes a new id), with the time its voice was last seen.
struct HeardNote
{
    int id = 0, note = 0;
    double on = 0.0, last = 0.0;
};

std::vector<HeardNote> HeardNotes (const std::vector<tonvexa::test::PluckedNote>& plucks, int rate)
{
    Tonvexa31Fixture f (rate);
    const auto audio = tonvexa::test::RenderPluckedStrings (plucks, rate, tonvexa::test::EndOfScore (plucks) + 0.6);
    MonoBuffer block;
    block.sampleCount = 128;
    std::vector<HeardNote> heard;
    for (size_t start = 0; start + 128 <= audio.size(); start += 128)
    {
        std::copy (audio.begin() + (long) start, audio.begin() + (long) start + 128, block.samples);
        const DedoridFrame& frame = f.core->Process (block);
        const double t = (double) (start + 128) / rate;
        for (int v = 0; v < frame.voiceCount; ++v)
        {
            const auto& voice = frame.voices[v];
            auto it = std::find_if (heard.begin(), heard.end(), [&] (const HeardNote& h) { return h.id == voice.nid; });
            if (it == heard.end())
                heard.push_back ({ voice.nid, (int) std::lround (voice.pitch.Current()), t, t });
            else
                it->last = t;
        }
    }
    return heard;
}

TEST (Tonvexa31Tracking, EachPluckOfARepeatedNoteIsANoteOfItsOwn)
{
    // A3 plucked three times: damped 100 ms before the next pluck (the note ends on its level
    // and the next starts anew), or 50 ms before it (the level falls by less than the end's
    // margin and rises again: the note re-attacks in place). Three notes, each on A3, each
    // starting near its pluck, the last ending soon after its damping.
    struct Case
    {
        const char* name;
        double length, step;
    };
    for (const Case c : { Case { "damped between", 0.4, 0.5 }, Case { "quick repeats", 0.2, 0.25 } })
        for (const int rate : { 44100, 48000 })
        {
            std::vector<tonvexa::test::PluckedNote> plucks;
            for (int i = 0; i < 3; ++i)
                plucks.push_back ({ 0.2 + i * c.step, 57.0, c.length, 0.5f, 0.015 });
            const auto heard = HeardNotes (plucks, rate);
            std::string list;
            for (const auto& h : heard)
                list += std::to_string (h.note) + " " + std::to_string (h.on) + ".." + std::to_string (h.last) + "; ";
            ASSERT_EQ (heard.size(), 3u) << c.name << " at " << rate << ": " << list;
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ (heard[i].note, 57) << c.name << " at " << rate << ": " << list;
                EXPECT_NEAR (heard[i].on, plucks[i].onsetSeconds + 0.02, 0.03) << c.name << " at " << rate << ": " << list;
            }
            const double damped = plucks[2].onsetSeconds + plucks[2].durationSeconds;
            EXPECT_LT (heard[2].last, damped + 0.3) << c.name << " at " << rate << ": " << list;
        }
}
} // namespace tonvexa31_tracking_tests
