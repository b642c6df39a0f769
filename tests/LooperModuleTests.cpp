// The looper: recording on the bar grid against a scripted transport, the loop's length and
// states, replayed voices, clearing, the note store, the loop in the patch (settings lines and
// the note file byte for byte), audio import through a stand-in tracker, the dial's geometry
// and what the audio path costs.
#include "modules/sampler/LooperModule.h"

#include "framework/VoiceHarmonics.h"
#include "patch/ArchiveFileTree.h"
#include "patch/FileTree.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/BowedString.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/MediaFixtures.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace looper_module_tests
{
using namespace tonvexa::test;
using LiveTracks::LoopNotes;
using LiveTracks::NoteFile;

constexpr int kRate = 48000;
// One block of 128 samples lasts 1/375 s at 48 kHz and a beat at 120 BPM lasts 0.5 s, so a beat
// spans 375 / 2 = 187.5 blocks. A 4-beat bar is therefore 750 blocks, the loop length that many
// tests below expect.
constexpr double kBlocksPerBeat120 = 187.5; // 120 BPM at 48 kHz

// A looper in slot 5 of a real engine, a scripted transport and scripted input frames.
struct LooperFixture : ConvolutionModuleFixture
{
    std::unique_ptr<LooperModule> looper;
    DedoridFrame in;
    // The position of the next block. Step() copies it over the transport's own position, so a
    // test moves in time through Transport() or by stepping; a position written to the engine's
    // transport alone would be lost with the next block.
    double beat = 0.0;
    int tempo = 120;

    LooperFixture() : ConvolutionModuleFixture (kRate)
    {
        in.Clear();
        Make (LoadData {});
    }

    void Make (const LoadData& data)
    {
        // The old looper goes before the new one is built, so two loopers never hold the same
        // slot's API at once. A plain assignment would construct the second while the first still
        // lived.
        looper.reset();
        looper = std::make_unique<LooperModule> (slotApi, engine->GetAudioFormatManager(), data);
        looper->Prepare (0, kRate, 128);
        PublishLive();
    }

    // Sets the engine's transport and the fixture's beat together, so the next Step() continues
    // from `at`. The tempo comes from the `tempo` field, which also sets how far each block moves
    // the beat.
    void Transport (bool playing, double at)
    {
        auto& t = engine->GetTransport();
        t.playing.store (playing ? 1 : 0);
        t.tempo.store (tempo);
        beat = at;
        t.ppqPosition.store (at);
    }

    void Set (int parameter, float value)
    {
        slotApi.SetParameterValue (0, parameter, value);
        PublishLive();
    }

    // Starts voice i of the input frame (a new note id) at `pitch`.
    int Press (int i, float pitch, float pressure = 40.0f)
    {
        // A fresh id on each press makes a voice that is pressed again a new note, even when the
        // old one was not released in between. The note number is the nearest semitone: 60.25
        // gives 60, and 50.8 would give 51.
        const int id = TakeNoteId();
        auto& v = in.voices[i];
        v.Start (id, (int) std::floor (pitch + 0.5f), pitch, pressure, 0.5f, 0, -1);
        // Harmonic h gets the amplitude 1 / (h + 1), so harmonics[1] is 0.5, the value the replay
        // test looks for in the loop voices.
        for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
            v.harmonics[h].amplitude = 1.0f / (float) (h + 1);
        // The count covers the voices from 0 to i and never shrinks here, so voices are pressed
        // from 0 upwards; a skipped index would count as sounding with whatever it last held.
        in.voiceCount = std::max (in.voiceCount, i + 1);
        return id;
    }

    // Only the count drops. The looper learns of the release from the next block it processes, so
    // a test steps once more before it looks at the finished note.
    void ReleaseAll() { in.voiceCount = 0; }

    // One block at the current beat; the beat then advances by one block while the transport
    // runs. Answers the frame the looper hands on.
    DedoridFrame* Step()
    {
        auto& t = engine->GetTransport();
        // The position is stored before the block and advanced after it, so the looper sees the
        // beat at which the block starts. At 120 BPM a block adds 128 / 48000 × 2 = 0.00533 beats;
        // with a stopped transport the beat stands still.
        t.ppqPosition.store (beat);
        in.blockMs = 128.0f / kRate * 1000.0f;
        DedoridFrame* out = looper->Process (&in);
        if (t.playing.load() != 0)
            beat += 128.0 / kRate * tempo / 60.0;
        return out;
    }

    // Steps until the beat reaches `until`.
    DedoridFrame* RunTo (double until)
    {
        DedoridFrame* out = nullptr;
        // The transport must be running, since a stopped one never advances the beat and the loop
        // would not end. The block at `until` itself is not processed yet, so a note pressed next
        // starts there. When the beat is already reached, no block runs and the answer is null.
        while (beat < until)
            out = Step();
        return out;
    }

    // Records one note: armed at beat 0.9 (start at the bar of beat 0... moved to 4 by the first
    // note), a note from beat `from` to `to`, stopped by the user at `stop`.
    void RecordNote (double from, double to, double stop, float pitch = 60.25f)
    {
        Transport (true, 0.0);
        Set (1, 1.0f);
        RunTo (from);
        Press (0, pitch);
        RunTo (to);
        ReleaseAll();
        RunTo (stop);
        Set (1, 0.0f);
        // The released button takes effect in a processed block, so one more is run to close the
        // loop. With a note at beat 5 and the stop at 8 the loop runs from beat 4 to 8: 4 × 187.5
        // = 750 blocks.
        Step();
    }
};

TEST (Looper, RecordingStartsOnTheBarAndMovesToTheFirstNotesBar)
{
    LooperFixture f;
    // Beat 6.3 lies in the bar from 4 to 8, so the start is set to the coming bar line at 8.
    // IsRecording() is already true while that line is still ahead.
    f.Transport (true, 6.3);
    f.Set (1, 1.0f);
    f.Step();
    EXPECT_TRUE (f.looper->IsRecording());
    EXPECT_FLOAT_EQ (f.looper->GetStartBeat(), 8.0f);
    // Nothing sounds from 8 to 13, so the start can skip the empty bar: beat 13 lies in the bar
    // that begins at 12. Counted from the old start the note would sit near block 937, counted
    // from the new one near 187.
    f.RunTo (13.0);
    const int id = f.Press (0, 64.0f);
    f.Step();
    EXPECT_FLOAT_EQ (f.looper->GetStartBeat(), 12.0f);
    // The open slot was re-based with the start: the note keeps its place in the loop.
    const auto* slot = &f.looper->GetSlot (0);
    EXPECT_EQ (slot->noteId, id);
    EXPECT_NEAR (slot->startBlock, (13.0 - 12.0) * kBlocksPerBeat120, 2.0);
}

TEST (Looper, StoppedTransportRecordsNothingUntilItStarts)
{
    LooperFixture f;
    f.Transport (false, 2.0);
    f.Set (1, 1.0f);
    // Record is held for 50 blocks without effect. It stays armed, so the first running block
    // starts the recording without a second press, at the next bar line after beat 2, which is 4.
    for (int i = 0; i < 50; ++i)
        f.Step();
    EXPECT_FALSE (f.looper->IsRecording());
    f.Transport (true, 2.0);
    f.Step();
    EXPECT_TRUE (f.looper->IsRecording());
    EXPECT_FLOAT_EQ (f.looper->GetStartBeat(), 4.0f);
}

TEST (Looper, LoopLengthOnStop)
{
    struct Case
    {
        const char* name;
        double stopBeat;       // the user releases record here; 0: the length limit ends it
        bool transportStop;    // the transport stops instead of the button
        int loopBlocks;
        float storedRecord;
    };
    // Both stops at beat 20 give 12 beats × 187.5 = 2250 blocks. They differ in the button: a
    // transport stop leaves the record parameter at 1, while the length limit sets it back to 0
    // itself. No note is played, so the start stays at beat 8.
    const Case cases[] = {
        { "user stop at beat 20 after a start at 8", 20.0, false, 2250, 0.0f },
        { "transport stop at beat 20", 20.0, true, 2250, 1.0f },
        { "30 s at 120 BPM: 60 beats, record released", 0.0, false, (int) (60 * kBlocksPerBeat120), 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LooperFixture f;
        f.Transport (true, 8.0);
        f.Set (1, 1.0f);
        if (c.stopBeat > 0.0)
        {
            f.RunTo (c.stopBeat);
            if (c.transportStop)
                f.engine->GetTransport().playing.store (0);
            else
                f.Set (1, 0.0f);
            f.Step();
        }
        else
            do
                f.Step();
            while (f.looper->IsRecording() && f.beat < 80.0);
        EXPECT_FALSE (f.looper->IsRecording());
        EXPECT_EQ (f.looper->GetLoopBlocks(), c.loopBlocks);
        EXPECT_EQ (f.looper->GetRecordedRate(), kRate);
        EXPECT_DOUBLE_EQ (f.looper->GetRecordedBpm(), 120.0);
        EXPECT_FLOAT_EQ (f.Stored (1), c.storedRecord);
    }
}

TEST (Looper, NotesArePlacedFourBlocksEarlyAndEarlyStartsShiftedByTheLoop)
{
    LooperFixture f;
    // The two steps leave the beat at about 8.0057, block 1 of the loop. Placed 4 blocks early the
    // note gets about -3, which stays negative while the loop has no length. Once the stop fixes
    // the length at 750, adding it moves the start to about 747, near the loop's end.
    f.Transport (true, 7.995); // the loop starts at 8, the first block of it is block 1
    f.Set (1, 1.0f);
    f.Step();
    f.Step(); // block 1: this note begins in the loop's first blocks
    f.Press (0, 60.0f);
    f.RunTo (8.5);
    f.ReleaseAll();
    f.Step();
    f.RunTo (9.0);
    f.Press (0, 67.0f);
    // Taken before the block that starts the note, from the same beat the looper will see, so both
    // round the same way. Beat 9 lies at 187.5 blocks, where a guessed constant could be off by
    // one.
    const int startBlock = (int) std::floor ((f.beat - 8.0) * kBlocksPerBeat120 + 0.5);
    f.RunTo (10.0);
    f.ReleaseAll();
    f.Step();
    const auto& loop = f.looper->GetLoop();
    // Both notes are in the loop while the recording still runs: a note is stored when its voice
    // ends, not when the recording stops.
    ASSERT_EQ (loop.Count(), 2);
    EXPECT_LT (loop.Data()[0].startBlock, 0);
    EXPECT_EQ (loop.Data()[1].startBlock, startBlock - 4);
    EXPECT_FLOAT_EQ (loop.Data()[1].pitch[0], 67.0f);
    f.RunTo (12.0);
    f.Set (1, 0.0f);
    f.Step();
    const int length = f.looper->GetLoopBlocks();
    EXPECT_EQ (length, 750);
    EXPECT_GE (loop.Data()[0].startBlock, 0);
    EXPECT_LT (loop.Data()[0].startBlock, length);
}

TEST (Looper, ReplaysNotesAsNewVoicesAndClearsThemOnRequest)
{
    LooperFixture f;
    f.Transport (true, 8.0);
    f.Set (1, 1.0f);
    f.Step();
    // Nine voices at once: the ninth is neither recorded nor replayed.
    f.RunTo (8.5);
    int ids[9];
    // The pitches lie 0.3 above whole semitones, so the note number and the exact pitch can be
    // told apart in the replay. Voice 0 is pressed with 0.2 to see what happens to a pressure
    // below 1.
    for (int i = 0; i < 9; ++i)
        ids[i] = f.Press (i, 50.0f + (float) i + 0.3f, i == 0 ? 0.2f : 30.0f);
    f.RunTo (9.5);
    f.ReleaseAll();
    f.RunTo (12.0);
    f.Set (1, 0.0f);
    f.Step();
    ASSERT_EQ (f.looper->GetLoop().Count(), 8);

    // Play the loop's second bar again: every loop voice sounds.
    f.Set (0, 1.0f);
    // Beat 12.6 is 4.6 beats after the start, so 0.6 beats into the second pass of the 4-beat
    // loop. The notes fill 0.5 to 1.5, so all eight must be sounding. The input has no voices
    // left, which makes every output voice one of the loop's.
    f.RunTo (12.6);
    const DedoridFrame* out = f.Step();
    ASSERT_EQ (out, &f.looper->GetOutput());
    ASSERT_EQ (out->voiceCount, 8);
    for (int i = 0; i < out->voiceCount; ++i)
    {
        const auto& v = out->voices[i];
        SCOPED_TRACE (i);
        for (int id : ids)
            EXPECT_NE (v.nid, id);
        // Replayed voices carry ids of their own, and FindMappedNote() leads from such an id back
        // to the index of the recorded note. The expected values are read from there, so the test
        // does not depend on the order of the voices.
        const int r = f.looper->FindMappedNote (v.nid);
        ASSERT_GE (r, 0);
        const auto& note = f.looper->GetLoop().Data()[r];
        EXPECT_EQ (v.note, (int) std::floor (note.pitch[0] + 0.5f));
        EXPECT_GE (v.pressure.Current(), 1.0f);
        EXPECT_NEAR (v.pitch.Current(), note.pitch[0], 1e-4);
        EXPECT_NEAR (v.brightness.Current(), EstimateBrightness (note.harmonics[0].amplitude), 1e-5);
        EXPECT_NEAR (v.harmonics[1].amplitude, 0.5f, 1e-6);
    }
    // The pressure below 1 was kept as 1.
    const int low = f.looper->FindMappedNote (out->voices[0].nid);
    EXPECT_FLOAT_EQ (f.looper->GetLoop().Data()[low].pressure[0], 1.0f);

    // Cleared during playback: the loop voices go on the next block.
    f.looper->RequestClear();
    out = f.Step();
    EXPECT_EQ (f.looper->GetLoop().Count(), 0);
    EXPECT_EQ (out->voiceCount, 0);
}

// A 200-block pitch ramp replays block by block: every recorded sample once per pass, in
// order, both for a note inside the loop and for one that runs over the loop's end.
TEST (Looper, ReplayPlaysEveryRecordedBlockOncePerPassInOrder)
{
    struct Case
    {
        const char* label;
        bool wrapsOverTheEnd; // pressed in the loop's first blocks, so it starts near its end
    };
    for (const Case& c : { Case { "InsideTheLoop", false }, Case { "OverTheLoopsEnd", true } })
    {
        SCOPED_TRACE (c.label);
        LooperFixture f;
        f.Transport (true, 7.995);
        f.Set (1, 1.0f);
        f.Step();
        f.Step();
        if (! c.wrapsOverTheEnd)
            f.RunTo (8.5);
        f.Press (0, 50.0f);
        for (int i = 0; i < 200; ++i)
        {
            // The pitch rises from 50 to 59.95 in steps of 0.05, so a repeated, skipped or swapped
            // block changes the sequence. One value is pushed before each of the 200 blocks, which
            // gives exactly 200 recorded ones.
            f.in.voices[0].PushValues (0.0f, 50.0f + 0.05f * (float) i, 40.0f, 0.5f);
            f.Step();
        }
        f.ReleaseAll();
        f.RunTo (12.0);
        f.Set (1, 0.0f);
        f.Step();
        const int length = f.looper->GetLoopBlocks();
        ASSERT_EQ (length, 750);
        ASSERT_EQ (f.looper->GetLoop().Count(), 1);
        const auto& note = f.looper->GetLoop().Data()[0];
        ASSERT_EQ (note.count, 200);
        const std::vector<float> ramp (note.pitch, note.pitch + note.count);
        // The note pressed at once starts near block 747 and ends near 947, past the loop's 750
        // blocks. The one pressed at beat 8.5 starts near 90 and ends near 290.
        EXPECT_EQ (c.wrapsOverTheEnd, note.startBlock + note.count > length) << note.startBlock;

        // Each replayed voice is one run; the first may have begun mid-note when playback
        // started and the last may be cut by the end of the test, every other one must be
        // the whole ramp.
        f.Set (0, 1.0f);
        std::vector<std::vector<float>> runs;
        int runId = 0;
        for (int b = 0; b < 3 * length; ++b)
        {
            const DedoridFrame* out = f.Step();
            if (out->voiceCount == 0)
                continue;
            ASSERT_EQ (out->voiceCount, 1);
            // Each pass replays the note under a new id, so a change of id marks a new run even if
            // no silent block separates two passes.
            if (out->voices[0].nid != runId)
            {
                runId = out->voices[0].nid;
                runs.emplace_back();
            }
            runs.back().push_back (out->voices[0].pitch.Current());
        }
        // With three runs at least one lies between the first and the last, so the loop below
        // compares something. The comparison is exact: a replay hands back the recorded floats
        // without interpolating.
        ASSERT_GE (runs.size(), 3u);
        for (size_t r = 1; r + 1 < runs.size(); ++r)
            EXPECT_EQ (runs[r], ramp) << "run " << r;
    }
}

TEST (Looper, NoteStoreIsReusedAfterItEmpties)
{
    auto loop = std::make_unique<LoopNotes>();
    std::vector<float> pitch (9998, 60.0f);
    int kept = 0;
    while (loop->Add (1, 1, 9998, pitch.data(), pitch.data(), nullptr))
        ++kept;
    // A note takes 56 bytes of the store for each of its blocks, whether or not harmonics are
    // given. The count is rounded down because a note is kept whole or refused: Add() answers
    // false when the rest of the store is too small.
    EXPECT_EQ (kept, (int) (LoopNotes::kStoreBytes / (9998 * 56)));
    EXPECT_FALSE (loop->Add (1, 1, 9998, nullptr, nullptr, nullptr));
    loop->Clear();
    EXPECT_TRUE (loop->Add (1, 1, 9998, nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// The loop in the patch.

struct NoteFileBytes
{
    ByteBuffer out;
    void U32 (uint32_t v) { out.WriteUInt32 (v); }
    // Writes one note the way the file holds it: start, block count, then 13 planes of n values
    // each. Plane 0 is the pitch in hundredths (6000 is 60.00), plane 1 the pressure in
    // hundredths, and the rest are amplitudes in dB plus 100, so 100 means 1.00 in the pressure
    // plane and 0 dB in the others.
    void Note (int32_t start, uint32_t n, int pitch = 6000)
    {
        out.WriteInt32 (start);
        out.WriteUInt32 (n);
        for (uint32_t plane = 0; plane < 13; ++plane)
            for (uint32_t j = 0; j < n; ++j)
                out.WriteUInt16BE (plane == 0 ? pitch : 100);
    }
    // A level section is a count followed by one byte per block, where 255 stands for 1.0 and 51
    // for 51 / 255 = 0.2.
    void Levels (uint32_t m, int value)
    {
        out.WriteUInt32 (m);
        for (uint32_t i = 0; i < m; ++i)
            out.WriteByte (value);
    }
};

TEST (LooperStorage, NoteFileBytesAndRoundTrip)
{
    LooperFixture f;
    // The notes are put straight into the looper's store, so their values are exact and can be
    // compared with the bytes. Recording would add its own placement and the pressure floor.
    auto& loop = const_cast<LoopNotes&> (f.looper->GetLoop());
    LiveTracks::HarmonicSample harmonics[3];
    harmonics[0].amplitude[1] = 1.0f;
    harmonics[1].amplitude[1] = 0.0f;
    harmonics[2].amplitude[11] = 0.001f;
    const float pitch[3] = { 64.004f, 64.0f, 65.5f };
    const float pressure[3] = { 1.0f, 700.0f, 20.0f };
    ASSERT_TRUE (loop.Add (7, 12, 3, pitch, pressure, harmonics));
    ASSERT_TRUE (loop.Add (8, -2, 1, pitch, pressure, harmonics));
    loop.levelA[0] = 1.0f;
    loop.levelB[1] = 0.5f;
    const int length = 5;

    ByteBuffer file;
    NoteFile::Write (loop, length, file);
    // The sum is version, note count, a note of 3 blocks, a note of 1 block and two level
    // sections. A block takes 13 × 2 = 26 bytes, so the total is 8 + 86 + 34 + 9 + 9 = 146.
    ASSERT_EQ (file.used, 4 + 4 + (8 + 3 * 26) + (8 + 1 * 26) + 4 + length + 4 + length);
    const uint8_t* b = file.data;
    // The sample values are stored high byte first, unlike the 32-bit counts, whose low byte comes
    // first, as b[0] and b[4] show. The first note's planes begin at 16, after the 8-byte file
    // header and its own start and count; with 3 blocks each plane is 6 bytes long.
    auto u16 = [&] (int at) { return (b[at] << 8) | b[at + 1]; };
    EXPECT_EQ (b[0], 1);
    EXPECT_EQ (b[4], 2);
    EXPECT_EQ (u16 (16), 6400);       // 64.004
    EXPECT_EQ (u16 (22 + 2), 65535);  // pressure 700 clamped
    EXPECT_EQ (u16 (28), 100);        // amplitude 1.0: 0 dB
    EXPECT_EQ (u16 (28 + 2), 0);      // amplitude 0
    EXPECT_EQ (u16 (28 + 10 * 6 + 4), 40); // 0.001: -60 dB
    // The first byte of level A: the last 14 bytes are its 5 levels, the 4-byte count of level B
    // and that section's 5 levels.
    EXPECT_EQ (b[file.used - 4 - length - length], 255);

    auto other = std::make_unique<LoopNotes>();
    ASSERT_TRUE (NoteFile::Read (file.data, (size_t) file.used, 3, *other));
    ASSERT_EQ (other->Count(), 2);
    const auto& first = other->Data()[0];
    // The ids 7 and 8 are not in the file. A read note gets the slot number times 282219 plus its
    // index, so loops read in different slots keep their ids apart.
    EXPECT_EQ (first.noteId, 3 * 282219);
    EXPECT_EQ (other->Data()[1].noteId, 3 * 282219 + 1);
    EXPECT_EQ (first.startBlock, 12);
    EXPECT_FLOAT_EQ (first.pitch[0], 64.0f);
    // 700 was clamped to 65535 hundredths when written, so it comes back as 655.35. Other values
    // return rounded to the file's steps: 64.004 becomes 64.00, and a level of 0.5 becomes 128 /
    // 255.
    EXPECT_FLOAT_EQ (first.pressure[1], 655.35f);
    EXPECT_FLOAT_EQ (first.harmonics[0].amplitude[1], 1.0f);
    EXPECT_FLOAT_EQ (first.harmonics[1].amplitude[1], 0.0f);
    EXPECT_NEAR (first.harmonics[2].amplitude[11], 0.001f, 1e-6);
    EXPECT_EQ (other->Data()[1].startBlock, -2);
    EXPECT_FLOAT_EQ (other->levelA[0], 1.0f);
    EXPECT_NEAR (other->levelB[1], 128.0f / 255.0f, 1e-6);
}

TEST (LooperStorage, DamagedNoteFiles)
{
    struct Case
    {
        const char* name;
        std::function<void (NoteFileBytes&)> write;
        bool result;
        int notes;
        float levelA0;
        float levelB0;
    };
    // Only an unknown version makes the reading fail. Other damage ends it early and keeps what
    // was complete. The block count 0x40000000 is telling: times 56 bytes it is 14 × 2^32, which
    // 32-bit arithmetic would turn into 0. The 25000 levels must be passed over in full, or level
    // B would be read from the middle of level A.
    const Case cases[] = {
        { "version 2", [] (NoteFileBytes& w) { w.U32 (2); w.U32 (1); w.Note (1, 2); }, false, 0, 0.0f, 0.0f },
        { "shorter than its header", [] (NoteFileBytes& w) { w.U32 (1); w.out.WriteByte (1); }, true, 0, 0.0f, 0.0f },
        { "a huge note count passes no note it cannot hold",
          [] (NoteFileBytes& w) { w.U32 (1); w.U32 (0xffffffffu); w.Note (1, 2); w.out.WriteInt32 (1); w.out.WriteUInt32 (0x40000000u); },
          true, 1, 0.0f, 0.0f },
        { "a truncated note ends the reading, notes before stay",
          [] (NoteFileBytes& w) { w.U32 (1); w.U32 (2); w.Note (1, 2); w.out.WriteInt32 (5); w.out.WriteUInt32 (3); w.out.WriteUInt16BE (6000); },
          true, 1, 0.0f, 0.0f },
        { "levels beyond the arrays are skipped, level B still read",
          [] (NoteFileBytes& w) { w.U32 (1); w.U32 (0); w.Levels (25000, 255); w.Levels (2, 51); }, true, 0, 1.0f, 0.2f },
        { "a level section longer than the bytes", [] (NoteFileBytes& w) { w.U32 (1); w.U32 (0); w.U32 (100); w.out.WriteByte (255); },
          true, 0, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NoteFileBytes w;
        c.write (w);
        auto loop = std::make_unique<LoopNotes>();
        EXPECT_EQ (NoteFile::Read (w.out.data, (size_t) w.out.used, 0, *loop), c.result);
        EXPECT_EQ (loop->Count(), c.notes);
        EXPECT_FLOAT_EQ (loop->levelA[0], c.levelA0);
        EXPECT_FLOAT_EQ (loop->levelB[0], c.levelB0);
    }
}

TEST (LooperStorage, SaveAndLoadThroughThePatch)
{
    LooperFixture f;
    // Without an archive nothing is written.
    ByteBuffer none;
    EXPECT_FALSE (f.looper->SaveWithFiles (none, nullptr, true));
    EXPECT_EQ (none.used, 0);

    // No loop: the four lines and no note file.
    ArchiveFileTree empty;
    ByteBuffer lines;
    EXPECT_TRUE (f.looper->SaveWithFiles (lines, &empty, true));
    // The sample rate belongs to the loop, not to the engine: with nothing recorded it reads 44100
    // although the fixture runs at 48000.
    EXPECT_EQ (ConvolutionModuleFixture::Text (lines), "length : 0\nsamplerate : 44100\nbpm : 120.00\nbuffersize : 128\n");
    EXPECT_FALSE (empty.Exists ("looper 5.bin"));

    f.RecordNote (5.0, 6.0, 8.0);
    ASSERT_EQ (f.looper->GetLoop().Count(), 1);
    ArchiveFileTree archive;
    ByteBuffer text;
    ASSERT_TRUE (f.looper->SaveWithFiles (text, &archive, true));
    const std::string saved = ConvolutionModuleFixture::Text (text);
    EXPECT_EQ (saved, "length : 750\nsamplerate : 48000\nbpm : 120.00\nbuffersize : 128\nnotes : \"looper 5.bin\"\n");

    // The new looper gets both halves of the saved state: the settings text with the entry's name,
    // and the archive in which that name is looked up. Without the archive the notes line would be
    // ignored.
    LoadData data = f.Settings (saved);
    data.files = &archive;
    f.Make (data);
    ASSERT_EQ (f.looper->GetLoop().Count(), 1);
    EXPECT_EQ (f.looper->GetLoop().Data()[0].noteId, 5 * 282219);
    // 60.25 is a whole number of hundredths, so the pitch survives the file's rounding and the
    // tight tolerance holds.
    EXPECT_NEAR (f.looper->GetLoop().Data()[0].pitch[0], 60.25f, 1e-4);
    EXPECT_EQ (f.looper->GetLoopBlocks(), 750);
    EXPECT_EQ (f.looper->GetRecordedRate(), 48000);
}

TEST (LooperStorage, LoadEdgeCases)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool archive;
        bool result;
        int notes;
        double bpm;
        int length;
        const char* notification;
    };
    NoteFileBytes file;
    file.U32 (1);
    file.U32 (1);
    file.Note (3, 2);
    NoteFileBytes version2;
    version2.U32 (2);
    version2.U32 (0);
    // A load without a bpm line also ends at 10, not at the 120 of a new looper, and one without a
    // length line ends at 0. A missing note file is reported but the load still succeeds; a note
    // file of an unknown version fails it without a notification.
    const Case cases[] = {
        { "bpm 0 becomes 10", "length : 10\nbpm : 0\n", true, true, 0, 10.0, 10, "" },
        { "fractional bpm", "bpm : 93.50\n", true, true, 0, 93.5, 0, "" },
        { "length beyond the level arrays", "length : 90000\n", true, true, 0, 10.0, 20000, "" },
        { "notes without quotes are ignored", "notes : a.bin\n", true, true, 0, 10.0, 0, "" },
        { "notes in quotes", "notes : \"a.bin\"\n", true, true, 1, 10.0, 0, "" },
        { "no archive: the entry is ignored", "notes : \"a.bin\"\n", false, true, 0, 10.0, 0, "" },
        { "a missing entry", "notes : \"missing.bin\"\n", true, true, 0, 10.0, 0, "Cannot load file: missing.bin" },
        { "version 2", "notes : \"v2.bin\"\n", true, false, 0, 10.0, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LooperFixture f;
        const auto folder = freshFolder ("looper-entries");
        folder.getChildFile ("a.bin").replaceWithData (file.out.data, (size_t) file.out.used);
        folder.getChildFile ("v2.bin").replaceWithData (version2.out.data, (size_t) version2.out.used);
        FileFileTree tree (folder.getParentDirectory(), folder.getFileName().toStdString(), false);
        LoadData data = f.Settings (c.text);
        data.files = c.archive ? &tree : nullptr;
        (void) f.api->TakeNotification();
        f.Make (LoadData {});
        EXPECT_EQ (f.looper->Load (data), c.result);
        EXPECT_EQ (f.looper->GetLoop().Count(), c.notes);
        EXPECT_DOUBLE_EQ (f.looper->GetRecordedBpm(), c.bpm);
        EXPECT_EQ (f.looper->GetLoopBlocks(), c.length);
        EXPECT_EQ (f.api->TakeNotification(), c.notification);
    }
}

// A tracker stand-in: one voice at pitch 57 from its 10th to its 40th block.
struct StandInTracker : DedoridModule
{
    // Static because the looper creates and owns the tracker during the import, so the test has no
    // instance to ask afterwards.
    static inline int preparedRate = 0;
    int blocks = 0;
    explicit StandInTracker (ModuleAPI& api) : DedoridModule (api, 6) {}
    void Prepare (uint8_t, int rate, int) override { preparedRate = rate; }
    DedoridFrame* ProcessAudio (DedoridAudioBlock*, DedoridFrame* frame) noexcept override
    {
        ++blocks;
        // The voice is written once and stays in the frame until the 40th call. It therefore
        // sounds in calls 10 to 39, which are 30 blocks, the first of them block 9 counted from 0.
        if (blocks == 10)
        {
            frame->voices[0].Start (4242, 57, 57.0f, 50.0f, 0.5f, 0, -1);
            frame->voiceCount = 1;
        }
        else if (blocks == 40)
            frame->voiceCount = 0;
        return frame;
    }
};

TEST (Looper, ImportsAnAudioFileThroughTheTracker)
{
    LiveTracks::LiveTracksModule::SetImportTracker (
        [] (ModuleAPI& api) -> std::unique_ptr<DedoridModule> { return std::make_unique<StandInTracker> (api); });
    LooperFixture f;
    const auto file = writeWav (freshFolder ("looper-import").getChildFile ("take.wav"),
                                { sineSamples (22050, 220.0, 22050.0) }, 22050.0);
    // Both parameters are moved away from the values the import leaves behind, 0 for record and
    // 0.5 for parameter 3, so that the reset can be seen.
    f.Set (1, 1.0f);
    f.Set (3, 0.9f);
    f.looper->ImportAudio (file.getFullPathName().toStdString());
    f.Transport (false, 0.0);
    f.Step(); // closes the slots still open
    EXPECT_EQ (StandInTracker::preparedRate, 22050);
    EXPECT_EQ (f.looper->GetRecordedRate(), 22050);
    // The import works in blocks of 256 samples at the file's own rate, and the last partial block
    // counts: 22050 / 256 = 86.1 gives 87.
    EXPECT_EQ (f.looper->GetLoopBlocks(), (22050 + 255) / 256);
    ASSERT_EQ (f.looper->GetLoop().Count(), 1);
    EXPECT_EQ (f.looper->GetLoop().Data()[0].startBlock, 9 - 4);
    EXPECT_EQ (f.looper->GetLoop().Data()[0].count, 30);
    EXPECT_FLOAT_EQ (f.Stored (1), 0.0f);
    EXPECT_FLOAT_EQ (f.Stored (3), 0.5f);

    // An unreadable file imports nothing but still resets the parameters.
    f.Set (1, 1.0f);
    f.looper->ImportAudio ("/nowhere/none.wav");
    EXPECT_FLOAT_EQ (f.Stored (1), 0.0f);
    // The factory is shared by all loopers in the process. Null brings back the built-in tracker,
    // which the next test relies on.
    LiveTracks::LiveTracksModule::SetImportTracker (nullptr);
}

TEST (Looper, ImportsABowedLineThroughTheBowedStringTracker)
{
    LooperFixture f;
    PluckedNote note;
    note.onsetSeconds = 0.2;
    note.midiNote = 57.0;
    note.durationSeconds = 1.2;
    note.level = 0.4f;
    const auto samples = RenderBowedStrings ({ note }, 44100.0, 2.0);
    const auto file = writeWav (freshFolder ("looper-bowed").getChildFile ("line.wav"), { samples }, 44100.0);
    f.looper->ImportAudio (file.getFullPathName().toStdString());
    f.Transport (false, 0.0);
    f.Step();
    EXPECT_EQ (f.looper->GetRecordedRate(), 44100);
    const auto& loop = f.looper->GetLoop();
    ASSERT_GE (loop.Count(), 1);
    // The longest note is the bowed A (the tracker may add blips of a few blocks around it).
    const auto* longest = &loop.Data()[0];
    for (int i = 1; i < loop.Count(); ++i)
        if (loop.Data()[i].count > longest->count)
            longest = &loop.Data()[i];
    // The pitch is read in the middle of the note, away from its onset and its end.
    EXPECT_NEAR (longest->pitch[longest->count / 2], 57.0f, 0.5f);
    EXPECT_GT (longest->count, 150); // of about 206 blocks of 256 samples
    // Its start lies near 0.2 s in 256-sample blocks (the note is placed 4 blocks early).
    EXPECT_NEAR (longest->startBlock + 4, 0.2 * 44100 / 256, 12);
}

// ---------------------------------------------------------------------------------------------
// The dial.

TEST (LooperPanel, ScalePositions)
{
    // An octave is 7 degrees and C is degree 0, so 60 gives 5 × 7 = 35. E to F is one semitone but
    // a whole degree (37 to 38), while C to C sharp is half of one. Pitches in between are
    // interpolated: 60.5 lies midway between 35 and 35.5, at 35.25.
    const struct
    {
        float pitch;
        float degree;
    } cases[] = { { 60.0f, 35.0f }, { 62.0f, 36.0f }, { 61.0f, 35.5f }, { 64.0f, 37.0f }, { 65.0f, 38.0f },
                  { 59.0f, 34.0f }, { 66.0f, 38.5f }, { 60.5f, 35.25f }, { 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (LooperModule::ScalePosition (c.pitch), c.degree) << c.pitch;
    // The dial's radius for middle C as a fraction of the full radius: (35 - 10) / 40 = 0.625. The
    // arc test below measures this distance.
    EXPECT_FLOAT_EQ ((LooperModule::ScalePosition (60.0f) - 10.0f) / 40.0f, 0.625f);
}

TEST (LooperPanel, BeatCellsAndNoteArcs)
{
    TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 300);
    MouseState mouse;
    auto frame = [&] (LooperFixture& f) {
        f.slotApi.ResetDrawList();
        f.looper->Render (panel, mouse, loop);
    };
    {
        LooperFixture f;
        f.Transport (false, 0.0);
        frame (f);
        EXPECT_EQ (f.looper->GetCellCount(), 0);

        f.Transport (true, 8.0);
        f.Set (1, 1.0f);
        // 401 blocks are 2.14 beats, so the third beat has begun. While recording there is one
        // cell per beat begun and all are lit; a finished loop has a fixed number of cells, lit up
        // to the current beat.
        for (int i = 0; i < 401; ++i)
            f.Step();
        f.Transport (true, 8.0 + 400 / kBlocksPerBeat120);
        frame (f);
        EXPECT_EQ (f.looper->GetCellCount(), 3);
        EXPECT_EQ (f.looper->GetLitCells(), 3);
    }

    // A 4-beat loop of one long C: the cells count the beats, the note is an arc at 0.625.
    LooperFixture f;
    f.RecordNote (5.0, 7.0, 8.0, 60.0f);
    ASSERT_EQ (f.looper->GetLoopBlocks(), 750);
    for (int b = 0; b < 4; ++b)
    {
        // Half a beat past each beat line keeps the position clear of rounding at the borders. The
        // loop began at 4 and is 4 beats long, so 8.5 is 0.5 beats into its second pass and lights
        // the first cell.
        f.Transport (true, 8.5 + b);
        frame (f);
        EXPECT_EQ (f.looper->GetCellCount(), 4);
        EXPECT_EQ (f.looper->GetLitCells(), b + 1);
    }
    ASSERT_GT (f.looper->GetListUsed (0), 0);
    const float* points = f.looper->GetList (0);
    // The list holds x, y pairs in fractions of the dial with the centre at 0.5, 0.5. List 0
    // belongs to the pitch class C, and its first point lies 0.5 × 0.625 = 0.3125 from the centre.
    EXPECT_NEAR (std::hypot (points[0] - 0.5f, points[1] - 0.5f), 0.5f * 0.625f, 1e-4);

    // The clear button's click empties the loop on the next block.
    const Sprite clear = panel.SubF (0.33f, 0.445f, 0.33f, 0.22f);
    mouse.x = (int) (clear.x + clear.w / 2);
    mouse.y = (int) (clear.y + clear.h / 2);
    mouse.clicked = 1;
    frame (f);
    f.Step();
    EXPECT_EQ (f.looper->GetLoop().Count(), 0);
}

TEST (LooperPanel, PitchClassListsStopTakingNotesAndTheCompactWheelMovesTheTransport)
{
    LooperFixture f;
    // Forty long notes of one pitch class (C, in several octaves) in one loop.
    auto& loop = const_cast<LiveTracks::LoopNotes&> (f.looper->GetLoop());
    std::vector<float> pitch (400, 48.0f);
    for (int i = 0; i < 40; ++i)
    {
        // The pitches 36, 48, 60 and 72 are all C, so the forty notes compete for list 0 and the
        // other eleven lists must stay empty.
        std::fill (pitch.begin(), pitch.end(), 36.0f + 12.0f * (float) (i % 4));
        ASSERT_TRUE (loop.Add (i + 1, 10 + i, 400, pitch.data(), pitch.data(), nullptr));
    }
    f.Transport (true, 2.0);
    f.Set (1, 0.0f);
    // A loop of one bar recorded at 120 BPM.
    f.looper->Load (f.Settings ("length : 750\nbpm : 120\n"));
    TestRenderLoop renderLoop;
    const Sprite panel = Sprite::FromSize (400, 300);
    MouseState mouse;
    f.looper->Render (panel, mouse, renderLoop);
    // The lower bound shows that forty notes are enough to reach the cap, the upper one that the
    // last note taken still fitted into the list.
    EXPECT_GE (f.looper->GetListUsed (0), LooperModule::kListNoteCap);
    EXPECT_LE (f.looper->GetListUsed (0), LooperModule::kListFloats);
    for (int pc = 1; pc < 12; ++pc)
        EXPECT_EQ (f.looper->GetListUsed (pc), 0) << pc;

    mouse.x = 10;
    mouse.y = 10;
    // The wheel moves the block index by 100 per unit: 0.37 gives 37. The -0.5 further down would
    // lead to 37 - 50 = -13 and is held at 0.
    mouse.wheelY = 0.37f;
    EXPECT_EQ (f.looper->Reserved31 (panel, mouse), 1);
    EXPECT_EQ (f.engine->GetTransport().blockIndex.load(), 37);
    mouse.wheelY = -0.5f;
    f.looper->Reserved31 (panel, mouse);
    EXPECT_EQ (f.engine->GetTransport().blockIndex.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Cost on the audio thread.

TEST (LooperRealtime, RecordingPlaybackAndClearAllocateNothing)
{
    LooperFixture f;
    f.Transport (true, 8.0);
    f.Set (1, 1.0f);
    f.Set (0, 1.0f);
    // The first block runs before the counter exists, so whatever the start of a recording sets up
    // once is not counted.
    f.Step();
    AllocationCounter counter;
    // 10000 blocks are 26.7 s, below the 30 s limit, so the recording lasts through the whole
    // loop. Every 300 blocks eight new ids replace the sounding voices, which ends eight notes and
    // starts eight more while playback is on as well.
    for (int block = 0; block < 10000; ++block)
    {
        if (block % 300 == 0)
            for (int i = 0; i < 8; ++i)
                f.Press (i, 48.0f + (float) i * 3.0f);
        f.Step();
    }
    // The stopped transport ends the recording but leaves the record parameter at 1. It is set to
    // 0 before the next running block, because that block would otherwise start a new recording.
    f.engine->GetTransport().playing.store (0);
    f.Step();
    f.Transport (true, 8.0);
    f.ReleaseAll();
    f.Set (1, 0.0f);
    // About 10.7 beats from the loop's start, so recorded notes are replayed with no input voices.
    for (int block = 0; block < 2000; ++block)
        f.Step();
    // The clear is carried out inside the next block, on the audio path, so that step has to run
    // before the counter is read.
    f.looper->RequestClear();
    f.Step();
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
}
} // namespace looper_module_tests
