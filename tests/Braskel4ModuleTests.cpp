// The threaded resonator tracker: its tuning drums, settings, refused blocks, generated notes
// and intervals at 44.1 and 48 kHz (per block, on the worker, and from a dedicated input
// device), the device queue with its overflow line, and the panel's draw lists.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/RealtimeThread.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/amp/Braskel4Module.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/FakeInputDevices.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "tests/PluckedString.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace braskel4_module_tests
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kSlot = 3;

struct Fixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, kSlot };
    std::unique_ptr<Braskel4Module> module;
    DedoridAudioBlock block { 128 };

    explicit Fixture (int engineRate = 48000)
    {
        engine->Prepare (engineRate);
        module = std::make_unique<Braskel4Module> (slotApi, engine.get());
        block.MakeMono();
    }
    ~Fixture() { module.reset(); }

    void Load (const float* samples)
    {
        MonoBuffer* mono = block.MakeMono();
        std::copy_n (samples, 128, mono->samples);
    }
};

// A steady tone of eight harmonics (amplitude 0.3 / k) at each of the notes.
std::vector<float> HarmonicTones (const std::vector<double>& notes, double rate, double seconds)
{
    std::vector<float> out ((size_t) (rate * seconds), 0.0f);
    for (double note : notes)
    {
        const double f0 = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        for (size_t i = 0; i < out.size(); ++i)
            for (int k = 1; k <= 8 && k * f0 < rate / 2; ++k)
                out[i] += (float) (0.3 / k * std::sin (2.0 * kPi * f0 * k * (double) i / rate));
    }
    return out;
}

std::vector<float> Plucks (const std::vector<double>& notes, double rate, double seconds)
{
    std::vector<tonvexa::test::PluckedNote> score;
    for (double note : notes)
        score.push_back ({ 0.0, note, seconds, 0.5f });
    return tonvexa::test::RenderPluckedStrings (score, rate, seconds);
}

// What the frames of the ringing part showed for the expected notes.
struct Tally
{
    int blocks = 0;
    int allHeld = 0;    // every expected note has a voice within 50 cents of it
    int exactCount = 0; // and the frame holds no other voice
};

void Count (const DedoridFrame& frame, const std::vector<double>& notes, Tally& tally)
{
    ++tally.blocks;
    int held = 0;
    for (double note : notes)
        for (int v = 0; v < frame.voiceCount; ++v)
            if (frame.voices[v].note == (int) note && std::abs (frame.voices[v].inputPitch - note) < 0.5)
            {
                ++held;
                break;
            }
    if (held == (int) notes.size())
    {
        ++tally.allHeld;
        if (frame.voiceCount == (int) notes.size())
            ++tally.exactCount;
    }
}

// --- drums, settings, refusals ---------------------------------------------------------------------

TEST (Braskel4Module, TuningDrumsNameTheirNotesAndSetTheHostsStrings)
{
    Fixture f;
    auto& drum = *f.module->tuningSelectors[2];
    EXPECT_EQ (drum.GetCount(), 42);
    struct Case
    {
        int index;
        const char* text;
    };
    const Case cases[] = { { 0, "B0" }, { 1, "C1" }, { 2, "C#1" }, { 17, "E2" }, { 41, "E4" }, { 42, "-" }, { -1, "-" } };
    for (const auto& c : cases)
        EXPECT_EQ (drum.GetItemText (c.index), c.text) << c.index;

    drum.Set (0);
    EXPECT_EQ (f.slotApi.GetStringNote (2), 23);
    drum.Set (41);
    EXPECT_EQ (f.slotApi.GetStringNote (2), 64);
    EXPECT_EQ (drum.Get(), 41);
    // Host notes above the drum's range (the host keeps 23 to 87) show "-".
    for (const int note : { 65, 87 })
    {
        f.slotApi.SetStringNote (2, note);
        EXPECT_EQ (drum.GetItemText (drum.Get()), "-") << note;
    }
}

TEST (Braskel4Module, ConstructionAndSettings)
{
    Fixture f;
    EXPECT_EQ (f.slotApi.GetInstrumentKind(), 10);
    EXPECT_EQ (f.module->outputFrame.blockMs, 3.0f);
    EXPECT_EQ (f.module->outputFrame.voiceCount, 0);
    EXPECT_FALSE (f.module->IsPrepared());
    EXPECT_EQ (f.module->GetTrackerBlockSize(), 128);
    ASSERT_NE (f.module->audioQueue, nullptr);
    EXPECT_EQ (f.module->audioQueue->channelCount, 8);

    ByteBuffer out;
    EXPECT_FALSE (f.module->Save (out));
    EXPECT_EQ (out.used, 0);
    PatchNode root ('b');
    LoadData data;
    data.settings = &root;
    EXPECT_FALSE (f.module->Load (data));

    f.module->StoreStringNote (4, 57);
    EXPECT_EQ (f.module->stringNotes[4], 57);
    f.module->StoreStringNote (6, 57); // no seventh string: nothing is written
}

TEST (Braskel4Module, BlocksBeforeTrackingOrOfAnotherSizeGiveNoFrame)
{
    Fixture f;
    const auto tone = HarmonicTones ({ 57.0 }, 48000.0, 0.01);
    f.Load (tone.data());
    EXPECT_EQ (f.module->TrackBlock128 (&f.block), nullptr);
    f.module->StartTracking (48000);
    ASSERT_TRUE (f.module->IsPrepared());
    ASSERT_NE (f.module->bank, nullptr);
    EXPECT_TRUE (f.module->bank->IsConfigured());
    DedoridAudioBlock longer (256);
    longer.MakeMono();
    EXPECT_EQ (f.module->TrackBlock128 (&longer), nullptr);
    EXPECT_EQ (f.module->TrackBlock128 (&f.block), &f.module->outputFrame);

    // A block of another format is not fed: the bank's state is read again as it stood; the
    // next mono block goes on from there.
    for (int i = 0; i < 10; ++i)
        f.module->TrackBlock128 (&f.block);
    const std::vector<float> before (std::begin (f.module->bandMagnitudes), std::end (f.module->bandMagnitudes));
    DedoridAudioBlock hex (128);
    hex.MakeEightChannel();
    EXPECT_EQ (f.module->TrackBlock128 (&hex), &f.module->outputFrame);
    EXPECT_EQ (std::vector<float> (std::begin (f.module->bandMagnitudes), std::end (f.module->bandMagnitudes)), before);
    f.module->TrackBlock128 (&f.block);
    EXPECT_NE (std::vector<float> (std::begin (f.module->bandMagnitudes), std::end (f.module->bandMagnitudes)), before);

    // The block copies the host's open notes, and the level display follows the bands.
    f.slotApi.SetStringNote (1, 47);
    f.module->TrackBlock128 (&f.block);
    EXPECT_EQ (f.module->stringNotes[1], 47);
    EXPECT_EQ (f.module->levelDisplay[100], std::sqrt (f.module->bandMagnitudes[100]));
}

// --- generated notes -------------------------------------------------------------------------------

struct NoteCase
{
    const char* name;
    std::vector<double> notes;
    bool plucked;
};

void PrintTo (const NoteCase& c, std::ostream* out) { *out << c.name; }

class Braskel4Notes : public ::testing::TestWithParam<std::tuple<NoteCase, int>>
{
};

// The ringing part of a note (from 0.15 s to 0.9 s) holds the played notes as voices at their
// pitch; the analysis allocates nothing.
TEST_P (Braskel4Notes, AreHeldWhileRinging)
{
    const auto& [c, rate] = GetParam();
    Fixture f (rate);
    f.module->StartTracking (rate);
    const double seconds = 1.0;
    const auto audio = c.plucked ? Plucks (c.notes, rate, seconds) : HarmonicTones (c.notes, rate, seconds);
    Tally tally;
    tonvexa::test::AllocationCounter counter;
    for (size_t from = 0; from + 128 <= audio.size(); from += 128)
    {
        f.Load (audio.data() + from);
        const DedoridFrame* frame = f.module->TrackBlock128 (&f.block);
        ASSERT_NE (frame, nullptr);
        ASSERT_LE (frame->voiceCount, 6);
        // The panel's copies of the sounding voices.
        ASSERT_EQ (f.module->displayCount.load(), frame->voiceCount);
        for (int v = 0; v < frame->voiceCount; ++v)
        {
            ASSERT_EQ (f.module->displayPitch[v], frame->voices[v].pitch.Current());
            ASSERT_GE (f.module->displayPressure[v], 1.0f);
            ASSERT_EQ (f.module->displayAge[v], frame->voices[v].age);
        }
        const double t = (double) from / rate;
        if (t >= 0.15 && t < 0.9)
            Count (*frame, c.notes, tally);
    }
    EXPECT_EQ (counter.count(), 0u);
    std::printf ("%s at %d Hz: %d of %d blocks hold the notes, %d with no other voice\n", c.name, rate,
                 tally.allHeld, tally.blocks, tally.exactCount);
    EXPECT_GE (tally.allHeld, tally.blocks * 9 / 10) << c.name;
    EXPECT_GE (tally.exactCount, tally.blocks * 9 / 10) << c.name;
}

// Damped plucks (0.3 s long). While the bank settles after the onset (its bands are as narrow
// as their spacing, a quarter second of time constant at 110 Hz), neighbouring notes sound for a
// few blocks; after that only the played notes do. The voices outlast the damping for as long
// as the bands ring (about 1.3 s here), then all end.
TEST (Braskel4Module, DampedNotesEnd)
{
    for (const int rate : { 44100, 48000 })
    {
        Fixture f (rate);
        f.module->StartTracking (rate);
        const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.0, 45.0, 0.3, 0.5f }, { 0.0, 52.0, 0.3, 0.5f } },
                                                                (double) rate, 4.0);
        double lastSounding = 0.0, lastOther = 0.0;
        for (size_t from = 0; from + 128 <= audio.size(); from += 128)
        {
            f.Load (audio.data() + from);
            const DedoridFrame* frame = f.module->TrackBlock128 (&f.block);
            const double t = (double) from / rate;
            for (int v = 0; v < frame->voiceCount; ++v)
                if (frame->voices[v].note != 45 && frame->voices[v].note != 52)
                    lastOther = t;
            if (frame->voiceCount > 0)
                lastSounding = t;
        }
        std::printf ("%d Hz: other notes until %.3f s, voices until %.3f s\n", rate, lastOther, lastSounding);
        EXPECT_LT (lastOther, 0.06) << rate;
        EXPECT_GT (lastSounding, 0.3) << rate;
        EXPECT_LT (lastSounding, 2.3) << rate;
        // The bank's decayed states are flushed to zero, never left as denormal numbers (which
        // cost the worker many times its block period per block).
        for (const float m : f.module->bandMagnitudes)
            ASSERT_TRUE (m == 0.0f || std::isnormal (m)) << rate << " Hz: " << m;
    }
}

const NoteCase kNoteCases[] = {
    { "tone E2", { 40.0 }, false }, { "tone E3", { 52.0 }, false }, { "tone E4", { 64.0 }, false },
    { "tone E5", { 76.0 }, false }, { "pluck E2", { 40.0 }, true }, { "pluck A2", { 45.0 }, true },
    { "pluck E3", { 52.0 }, true }, { "pluck E4", { 64.0 }, true }, { "pluck E5", { 76.0 }, true },
    { "tones A2 E3", { 45.0, 52.0 }, false }, { "plucks A2 E3", { 45.0, 52.0 }, true },
};

INSTANTIATE_TEST_SUITE_P (Cases, Braskel4Notes, ::testing::Combine (::testing::ValuesIn (kNoteCases), ::testing::Values (44100, 48000)),
                          [] (const auto& info) {
                              std::string name = std::string (std::get<0> (info.param).name) + "_"
                                                 + std::to_string (std::get<1> (info.param));
                              std::replace (name.begin(), name.end(), ' ', '_');
                              return name;
                          });

// --- worker and dedicated input ------------------------------------------------------------------

// Engine-fed: the blocks go through the rings to the worker, whose frames come back to the
// audio thread. The test waits for the worker to have analysed every block, not for a time.
TEST (Braskel4Module, OnItsWorkerAPluckedNoteBecomesAVoice)
{
    Fixture f (44100);
    f.module->Prepare (0, 44100, 128);
    ASSERT_TRUE (f.module->isThreadRunning());
    const auto audio = Plucks ({ 52.0 }, 44100.0, 0.6);
    int heldFrames = 0;
    for (size_t from = 0; from + 128 <= audio.size(); from += 128)
    {
        // The frame of the block before this one, which the worker has analysed.
        f.Load (audio.data() + from);
        const DedoridFrame* frame = f.module->ProcessAudio (&f.block, nullptr);
        ASSERT_NE (frame, nullptr);
        tonvexa::test::WaitUntil ([&] { return ! f.module->IsTrackingPendingBlocks() && f.module->inputRings[0].GetNumReady() < 128; });
        for (int v = 0; v < frame->voiceCount; ++v)
            heldFrames += frame->voices[v].note == 52 ? 1 : 0;
    }
    f.module->Stop();
    EXPECT_GT (heldFrames, 50);
}

// A device the engine counts as running at 48 kHz; it is never started: the test thread plays
// the device thread.
struct DeviceBehaviour
{
    tonvexa::test::Behaviour behaviour; // outlives the engine, which deletes the device
};

struct DeviceFixture : DeviceBehaviour, Fixture
{
    DeviceFixture() : Fixture (48000)
    {
        behaviour.reportedRate = 48000.0;
        engine->AdoptDedicatedInputDevice (std::make_unique<tonvexa::test::FakeInput> ("Guitar Box", "Test", behaviour));
        tonvexa::test::FakeInput starting ("Guitar Box", "Test", behaviour);
        engine->audioDeviceAboutToStart (&starting);
    }
    ~DeviceFixture() { module.reset(); }
};

// A mono device: the module tracks what the device thread hands it and queues the guitar as
// the six string channels for the audio thread, which reads it without an underflow.
TEST (Braskel4Module, ADedicatedMonoDeviceIsTrackedAndReachesTheAudioThread)
{
    DeviceFixture f;
    f.module->Prepare (0, 48000, 128);
    ASSERT_TRUE (f.module->active.load());
    const auto audio = Plucks ({ 45.0 }, 48000.0, 0.5);
    int heldFrames = 0;
    size_t audioThreadAllocations = 0;
    DedoridAudioBlock engineBlock (128);
    engineBlock.MakeEightChannel();
    for (size_t from = 0; from + 128 <= audio.size(); from += 128)
    {
        const float* channels[1] = { audio.data() + from };
        f.module->ReceiveDedicatedInput (48000, channels, 1, 128);
        tonvexa::test::AllocationCounter counter;
        const DedoridFrame* frame = f.module->ProcessAudio (&engineBlock, nullptr);
        audioThreadAllocations += counter.count();
        ASSERT_EQ (engineBlock.format, DedoridAudioBlock::EightChannel);
        for (int c = 0; c < 8; ++c)
        {
            const float expected = c < 6 ? audio[from + 5] : 0.0f;
            ASSERT_EQ (EightChannelSamples (*engineBlock.eightChannel, c)[5], expected) << "channel " << c;
        }
        for (int v = 0; v < frame->voiceCount; ++v)
            heldFrames += frame->voices[v].note == 45 ? 1 : 0;
    }
    f.module->Stop();
    EXPECT_GT (heldFrames, 50);
    EXPECT_EQ (audioThreadAllocations, 0u);
    const std::string log = tonvexa::test::ReadLog (f.slotApi);
    EXPECT_EQ (log.find ("underflow"), std::string::npos) << log;
}

struct PushCase
{
    const char* name;
    int channels;
    int samples;
};

// Any device width goes in as eight channels: the first device channel on the six strings,
// silence on the last two, in engine-block chunks; a null channel reads as silence.
TEST (Braskel4Module, PushQueuesTheGuitarOnTheSixStrings)
{
    const PushCase cases[] = { { "mono 128", 1, 128 }, { "mono 256", 1, 256 }, { "eight 128", 8, 128 }, { "stereo 256", 2, 256 } };
    for (const auto& c : cases)
    {
        Fixture f;
        std::vector<std::vector<float>> device ((size_t) c.channels, std::vector<float> ((size_t) c.samples));
        std::vector<const float*> pointers;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            for (int i = 0; i < c.samples; ++i)
                device[(size_t) ch][(size_t) i] = (float) (ch * 1000 + i + 1);
            pointers.push_back (device[(size_t) ch].data());
        }
        auto& queue = *f.module->audioQueue;
        ASSERT_TRUE (f.module->PushDedicatedInput (pointers.data(), c.channels, c.samples, &queue)) << c.name;
        ASSERT_EQ (queue.GetNumReady(), 8 * c.samples) << c.name;
        for (int from = 0; from < c.samples; from += 128)
            for (int ch = 0; ch < 8; ++ch)
            {
                float chunk[128];
                queue.Read (chunk, 128);
                EXPECT_EQ (chunk[0], ch < 6 ? (float) (from + 1) : 0.0f) << c.name << " channel " << ch;
                EXPECT_EQ (chunk[127], ch < 6 ? (float) (from + 128) : 0.0f) << c.name << " channel " << ch;
            }
    }

    Fixture f;
    const float* absent[1] = { nullptr };
    ASSERT_TRUE (f.module->PushDedicatedInput (absent, 1, 128, f.module->audioQueue.get()));
    float chunk[128] { 1.0f };
    f.module->audioQueue->Read (chunk, 128);
    EXPECT_EQ (chunk[0], 0.0f);
    auto narrow = MakeDedoridQueue (1);
    const float* one[1] = { chunk };
    EXPECT_FALSE (f.module->PushDedicatedInput (one, 1, 128, narrow.get())) << "a queue of another width";
    EXPECT_EQ (narrow->GetNumReady(), 0);
    EXPECT_FALSE (f.module->PushDedicatedInput (one, 0, 128, f.module->audioQueue.get()));
}

// A queue without room takes nothing of the block, and a device that keeps overrunning writes
// the overflow line once, not once a block.
TEST (Braskel4Module, OverflowDropsTheBlockAndIsLoggedOnceASecond)
{
    Fixture f;
    tonvexa::test::ReadLog (f.slotApi);
    auto& queue = *f.module->audioQueue;
    std::vector<float> samples (128, 0.5f);
    const float* channels[1] = { samples.data() };
    while (queue.GetFreeSpace() >= 8 * 128)
        ASSERT_TRUE (f.module->PushDedicatedInput (channels, 1, 128, &queue));
    const int queued = queue.GetNumReady();
    {
        // As on the device's callback thread.
        const RealtimeThreadScope realtime;
        tonvexa::test::AllocationCounter counter;
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE (f.module->PushDedicatedInput (channels, 1, 128, &queue));
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (queue.GetNumReady(), queued);
    const std::string log = tonvexa::test::ReadLog (f.slotApi);
    EXPECT_EQ (tonvexa::test::CountOccurrences (log, "Dedicated input device overflow"), 1) << log;
}

// --- panel -----------------------------------------------------------------------------------------

struct PanelLoop : tonvexa::test::TestRenderLoop
{
    View* CreateView (int kind, int slot) override
    {
        created.push_back (kind);
        return nullptr;
    }
    std::vector<int> created;
};

TEST (Braskel4Module, PanelDrawsTheLogoDrumsLevelsAndCurvesOnceTracking)
{
    Fixture f;
    f.module->SetupPanel ("Resonator");
    ASSERT_NE (f.module->upperPanel, nullptr);
    EXPECT_TRUE (f.module->upperPanel->FindText ("KORVANE"));
    PanelLoop loop;
    const Sprite panel = Sprite::FromSize (400, 300);
    struct Drawn
    {
        int curves = 0;       // 256-point line strips over the whole panel
        int drums = 0;        // sprites showing a drum's texture
        int otherLines = 0;   // the string levels' lines
        bool label = false;
    };
    auto render = [&] (const MouseState& mouse) {
        f.slotApi.ResetDrawList();
        f.module->Render (panel, mouse, loop);
        Drawn d;
        for (const auto& sprite : f.slotApi.GetSprites())
        {
            if (sprite.kind == Sprite::lineStrip && sprite.Lines().count == 256)
                ++d.curves;
            else if (sprite.kind != Sprite::quad)
                ++d.otherLines;
            if (sprite.kind != Sprite::quad || sprite.texture == nullptr)
                continue;
            for (Texture* t : f.module->selectorTextures)
                d.drums += sprite.texture == t ? 1 : 0;
            d.label = d.label || sprite.texture == f.module->labelTexture;
        }
        return d;
    };

    const Drawn idle = render (MouseState());
    EXPECT_EQ (idle.curves, 0) << "not tracking: only the base parts";
    EXPECT_EQ (idle.drums, 0);

    f.module->StartTracking (48000);
    const Drawn silent = render (MouseState());
    EXPECT_EQ (silent.curves, 2);
    EXPECT_EQ (silent.drums, 6);
    EXPECT_TRUE (silent.label);
    f.module->displayPitch[0] = 45.0f;
    f.module->displayPitch[1] = 52.0f;
    f.module->displayPressure[0] = f.module->displayPressure[1] = 40.0f;
    f.module->displayCount.store (2);
    EXPECT_GE (render (MouseState()).otherLines - silent.otherLines, 4) << "a needle and a level line per voice";

    // A click on the status line opens the audio devices view.
    MouseState click;
    click.x = (int) (0.2f * 400);
    click.y = (int) (0.5f * 300);
    click.clicked = 1;
    render (click);
    EXPECT_EQ (loop.created, std::vector<int> { 4 });
}
} // namespace braskel4_module_tests
