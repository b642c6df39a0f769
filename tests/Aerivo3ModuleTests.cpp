// The wind tracker "Aerivo 3": its knobs, help texts and lowest-note selector, the tracking
// pass on blown tones (stereo as left + right, knobs without effect), the core re-sized by the
// selector on the worker and, through the message thread, on a dedicated device's thread, and
// blocks that allocate nothing on either thread.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/MusicHelpers.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/Aerivo3Module.h"
#include "render/Texture.h"
#include "tests/BlownTone.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace aerivo3_module_tests
{
using tonvexa::test::PluckedNote;

inline constexpr int kSlot = 1;

struct Fixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, kSlot };
    std::unique_ptr<Aerivo3Module> module;

    explicit Fixture (bool threaded = false, const LoadData* data = nullptr)
    {
        module = std::make_unique<Aerivo3Module> (slotApi, engine.get(), Aerivo3Module::kLowestFrequency, threaded,
                                                  data);
    }
};

// A blown phrase: three isolated notes and a rising legato step.
std::vector<float> Phrase (double rate)
{
    const std::vector<PluckedNote> notes = {
        { 0.2, 52.0, 0.4, 0.5f }, { 0.8, 64.0, 0.4, 0.5f }, { 1.4, 57.0, 0.3, 0.5f }, { 1.7, 62.0, 0.3, 0.5f },
    };
    return tonvexa::test::RenderBlownTones (notes, rate, 2.3);
}

// What a frame says, block by block: note id, MIDI note and age of every voice.
struct Heard
{
    int nid, note, age;
    float pitch;
    bool operator== (const Heard& o) const
    {
        return nid - o.nid == 0 && note == o.note && age == o.age && pitch == o.pitch;
    }
};

// Runs the audio through TrackBlock128, mono or split into two equal stereo halves.
std::vector<std::vector<Heard>> Track (Aerivo3Module& m, const std::vector<float>& audio, bool stereo)
{
    DedoridAudioBlock block (128);
    if (stereo)
        block.MakeStereo();
    else
        block.MakeMono();
    std::vector<std::vector<Heard>> out;
    const int firstId = NoteIdCounter.load();
    for (size_t b = 0; (b + 1) * 128 <= audio.size(); ++b)
    {
        if (stereo)
        {
            block.format = DedoridAudioBlock::Stereo;
            for (int i = 0; i < 128; ++i)
                block.stereo->left[i] = block.stereo->right[i] = 0.5f * audio[b * 128 + (size_t) i];
        }
        else
        {
            std::copy_n (audio.data() + b * 128, 128, block.mono->samples);
        }
        const DedoridFrame* frame = m.TrackBlock128 (&block);
        std::vector<Heard> voices;
        for (int v = 0; frame != nullptr && v < frame->voiceCount; ++v)
            voices.push_back ({ frame->voices[v].nid - firstId, frame->voices[v].note, frame->voices[v].age,
                                frame->voices[v].pitch.Current() });
        out.push_back (voices);
    }
    return out;
}

int CountNotes (const std::vector<std::vector<Heard>>& blocks)
{
    int starts = 0;
    for (const auto& voices : blocks)
        for (const auto& v : voices)
            starts += v.age == 1 ? 1 : 0;
    return starts;
}

TEST (Aerivo3Module, ConstructionTakesTheHostsSettingsWithItsKnobsAndHelpTexts)
{
    tonvexa::test::HostApiFixture host;
    host.api->SetInputGain (30.0f); // above 20 dB: the knob stands at its end
    host.api->SetInputBrightness (0.3f);
    host.api->SetInputGate (0.2f);
    host.api->SetInputSensitivity (0.7f);
    SecretModuleAPI slotApi { *host.api, kSlot };
    Aerivo3Module m (slotApi, host.engine.get(), Aerivo3Module::kLowestFrequency, false);

    EXPECT_EQ (m.pluginKind, 6);
    EXPECT_EQ (host.api->GetInstrumentKind(), 50);
    EXPECT_EQ (m.GetTrackerBlockSize(), 128);
    EXPECT_EQ (m.lowestHz, (double) Aerivo3Module::kLowestFrequency);
    EXPECT_FLOAT_EQ (m.gate.load(), 0.2f);

    struct Case
    {
        int index;
        float value;
        const char* caption;
        const char* valueText; // "" none
        int form;
        const char* help;      // "" none of its own
    };
    const Case cases[] = {
        { 0, -1.0f, "?", "", 0, "" },
        { 2, 1.0f, "INPUT GAIN", "20dB", 21,
          "Before boosting the input gain, make sure your audio interface gain is set for a clean and dynamic input." },
        { 5, 0.3f, "INST. BRIGHT.", "", 101, "Instrument brightness compensation. Set this to remove octave errors." },
        { 6, 0.2f, "GATE", "", 101, "Notes will trigger when the indicator is above the gate." },
        { 7, 0.0f, "RESOLUTION", "", 101, "Pitch resolution. Higher resolution => more latency." },
        { 8, 0.7f, "BEND/TRIGGER", "", 101, "Note bend vs triggers tweak." },
        { 9, 0.5f, "OFFSET", "", 101, "Note offset." },
    };
    for (const auto& c : cases)
    {
        if (c.value >= 0.0f)
            EXPECT_FLOAT_EQ (m.GetParameterValue (c.index, false), c.value) << c.caption;
        std::string caption, valueText;
        int form = -1;
        ASSERT_TRUE (m.KnobText (c.index, caption, valueText, form)) << c.index;
        EXPECT_EQ (caption, c.caption);
        EXPECT_EQ (valueText, c.valueText) << c.caption;
        EXPECT_EQ (form, c.form) << c.caption;
        if (*c.help != 0)
        {
            host.api->SetHover (kSlot, c.index);
            EXPECT_EQ (host.api->GetHintText(), c.help) << c.caption;
        }
        ASSERT_NE (m.knobTextures[c.index], nullptr);
        m.DrawKnob (c.index, m.knobTextures[c.index], false);
        EXPECT_TRUE (m.knobTextures[c.index]->FindText (c.caption)) << c.caption;
    }
    std::string caption, valueText;
    int form = 0;
    EXPECT_FALSE (m.KnobText (3, caption, valueText, form));

    ASSERT_NE (m.noticeTexture, nullptr);
    EXPECT_TRUE (m.noticeTexture->FindText (
        "Aerivo is experimental. Please let us know how it works for your instrument over at the forum."));
    ASSERT_NE (m.trackingButtonTexture, nullptr);
    EXPECT_TRUE (m.trackingButtonTexture->FindText ("Tracking"));
    EXPECT_NE (m.display.texture, nullptr);
    EXPECT_EQ (m.display.instrumentKind, 50);
}

TEST (Aerivo3Module, NothingIsSavedOrRestored)
{
    const char* text = "gate : 0.9\r\ngain : 0.1\r\n";
    PatchNode root ('b');
    PatchParser parser (text, (int) std::strlen (text));
    while (auto node = parser.ParseNode())
        root.AddChild (std::move (node));
    LoadData data;
    data.settings = &root;
    Fixture f (false, &data);
    EXPECT_FLOAT_EQ (f.module->GetParameterValue (6, false), f.api->GetInputGate());
    EXPECT_NE (f.module->GetParameterValue (6, false), 0.9f);
    ByteBuffer out;
    EXPECT_FALSE (f.module->Save (out));
    EXPECT_FALSE (f.module->Load (data));
}

TEST (Aerivo3Module, TheTuningSelectorsItemsAndTheHostsNote)
{
    Fixture f;
    auto& selector = f.module->tuningSelector;
    EXPECT_EQ (selector.GetCount(), 28);
    const std::pair<int, const char*> labels[] = { { 0, "E1" }, { 1, "F1" }, { 12, "E2" }, { 27, "G3" },
                                                   { 43, "B4" }, { 44, "-" },  { -1, "-" } };
    for (const auto& [index, label] : labels)
        EXPECT_EQ (selector.GetItemText (index), label) << index;
    const std::pair<int, int> shown[] = { { 28, 0 }, { 40, 12 }, { 55, 27 }, { 56, 27 }, { 60, 27 } };
    for (const auto& [note, item] : shown)
    {
        f.api->SetStringNote (0, note);
        EXPECT_EQ (selector.Get(), item) << note;
    }
}

// "G3" sets the host's string-0 note to 55 and re-sizes the core before the next block.
TEST (Aerivo3Module, ChoosingALowestNoteResizesTheCoreBeforeTheNextBlock)
{
    Fixture f;
    f.api->SetStringNote (0, 40);
    f.module->StartTracking (44100);
    DedoridAudioBlock block (128);
    block.MakeMono();
    ASSERT_NE (f.module->TrackBlock128 (&block), nullptr);
    EXPECT_NEAR (f.module->lowestHz, MidiToHz (39.5), 1e-9);
    EXPECT_EQ (f.module->fftSize, 4096);
    EXPECT_EQ (f.module->analysisBins, 446);
    EXPECT_EQ (f.module->shownLowestNote.load(), 40);

    f.module->tuningSelector.Set (27);
    EXPECT_EQ (f.api->GetStringNote (0), 55);
    EXPECT_TRUE (f.module->retunePending.load());
    f.module->TrackBlock128 (&block);
    EXPECT_NEAR (f.module->lowestHz, MidiToHz (54.5), 1e-9);
    EXPECT_FALSE (f.module->retunePending.load());
    EXPECT_EQ (f.module->shownLowestNote.load(), 55);

    // "E1": the longest frame asks for the large transform.
    f.module->tuningSelector.Set (0);
    f.module->TrackBlock128 (&block);
    EXPECT_EQ (f.module->fftSize, 8192);
    EXPECT_EQ (f.module->shownLowestNote.load(), 28);
}

// Stereo is tracked as left + right; RESOLUTION and OFFSET change nothing; the phrase's notes
// are heard one at a time.
TEST (Aerivo3Module, StereoAsTheSumAndKnobsWithoutEffectLeaveTheFramesAlone)
{
    const double rate = 44100.0;
    const auto audio = Phrase (rate);
    auto run = [&audio] (bool stereo, int parameter, float value) {
        Fixture f;
        f.api->SetStringNote (0, 40);
        if (parameter >= 0)
        {
            f.module->SetParameterValue (parameter, value);
            f.Live()[kSlot] = f.Stored()[kSlot];
        }
        f.module->StartTracking (44100);
        return Track (*f.module, audio, stereo);
    };
    const auto reference = run (false, -1, 0.0f);
    // The legato step 57 -> 62 glides over 20 ms: the core may start a note on the way.
    EXPECT_GE (CountNotes (reference), 4);
    for (const auto& voices : reference)
        EXPECT_LE (voices.size(), 1u) << "a wind tracker never sounds two notes";

    struct Case
    {
        const char* name;
        bool stereo;
        int parameter;
        float value;
    };
    const Case cases[] = {
        { "stereo", true, -1, 0.0f },
        { "RESOLUTION 1", false, 7, 1.0f },
        { "OFFSET 0", false, 9, 0.0f },
        { "OFFSET 1", false, 9, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (run (c.stereo, c.parameter, c.value) == reference) << c.name;
}

// The input gain scales the block before the core and the meter sees the gained level.
TEST (Aerivo3Module, TheInputGainScalesTheTrackedBlock)
{
    Fixture f;
    f.module->StartTracking (44100);
    DedoridAudioBlock block (128);
    block.MakeMono();
    std::fill_n (block.mono->samples, 128, 0.05f);
    f.module->TrackBlock128 (&block);
    EXPECT_NEAR (f.module->display.inputLevel.load(), 0.05f, 1e-6f);
    f.module->SetParameterValue (2, 1.0f); // +20 dB
    f.module->StoreSettings (false);
    f.module->TrackBlock128 (&block);
    EXPECT_NEAR (f.module->display.inputLevel.load(), 0.5f, 1e-5f);
}

// On a dedicated device's thread the core's transforms come from the message thread: asked for
// at the first block and at a new lowest note, adopted at the next block, the old ones freed
// back on the message thread.
TEST (Aerivo3Module, OnTheDeviceThreadTheMessageThreadSizesTheCore)
{
    Fixture f (true);
    f.api->SetStringNote (0, 40);
    f.module->active.store (true);
    f.module->StartTracking (48000);
    DedoridAudioBlock block (128);
    block.MakeMono();
    f.module->TrackBlock128 (&block);
    EXPECT_EQ (f.module->stft[1], nullptr) << "nothing made on the device thread";
    ASSERT_EQ (f.module->ServiceCoreSetup(), 1);
    EXPECT_EQ (f.module->ServiceCoreSetup(), 0) << "one set-up in flight";
    {
        tonvexa::test::AllocationCounter counter;
        f.module->TrackBlock128 (&block);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    EXPECT_NE (f.module->stft[1], nullptr);
    EXPECT_NEAR (f.module->lowestHz, MidiToHz (39.5), 1e-9);

    f.module->tuningSelector.Set (17); // A2
    {
        tonvexa::test::AllocationCounter counter;
        f.module->TrackBlock128 (&block);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_NEAR (f.module->lowestHz, MidiToHz (39.5), 1e-9) << "not yet";
    ASSERT_EQ (f.module->ServiceCoreSetup(), 1) << "the first set-up came back and the new one is made";
    f.module->TrackBlock128 (&block);
    EXPECT_NEAR (f.module->lowestHz, MidiToHz (44.5), 1e-9);
    EXPECT_EQ (f.module->shownLowestNote.load(), 45);
    EXPECT_EQ (f.module->ServiceCoreSetup(), 0);
    f.module->active.store (false);
}

// 300 blocks of a blown phrase allocate nothing, through the worker's rings and through the
// dedicated device's callback.
TEST (Aerivo3Module, BlocksAllocateNothingOnTheWorkerAndOnTheDeviceThread)
{
    const auto audio = Phrase (44100.0);
    {
        Fixture f (true); // a worker's tracker, its thread not started
        f.Live()[kSlot] = f.Stored()[kSlot];
        f.module->StartTracking (44100);
        DedoridAudioBlock engineBlock (128);
        engineBlock.MakeMono();
        auto feed = [&] (int b) {
            std::copy_n (audio.data() + (size_t) (b % 700) * 128, 128, engineBlock.mono->samples);
            engineBlock.format = DedoridAudioBlock::Mono;
            f.module->ProcessAudio (&engineBlock, nullptr);
            f.module->TrackPendingBlocks();
        };
        feed (0);
        tonvexa::test::AllocationCounter counter;
        for (int b = 1; b <= 300; ++b)
            feed (b);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    {
        Fixture f (true);
        f.module->active.store (true);
        f.module->StartTracking (44100);
        auto feed = [&] (int b) {
            const float* channels[1] = { audio.data() + (size_t) (b % 350) * 256 };
            f.module->ReceiveDedicatedInput (44100, channels, 1, 256);
            float sink[256];
            while (f.module->audioQueue->GetNumReady() > 0)
                f.module->audioQueue->Read (sink, std::min (128, f.module->audioQueue->GetNumReady()));
        };
        // The device's callbacks on a thread of their own, counted there from the first one on
        // (which only asks the message thread for the core's transforms).
        std::size_t allocations = 0, frees = 0;
        auto onDevice = [&] (int from, int to) {
            std::thread device ([&] {
                tonvexa::test::AllocationCounter counter;
                for (int b = from; b <= to; ++b)
                    feed (b);
                allocations += counter.count();
                frees += counter.frees();
            });
            device.join();
        };
        onDevice (0, 0);
        ASSERT_EQ (f.module->ServiceCoreSetup(), 1);
        onDevice (1, 300);
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (frees, 0u);
        EXPECT_NE (f.module->stft[1], nullptr);
        f.module->active.store (false);
    }
}
} // namespace aerivo3_module_tests
