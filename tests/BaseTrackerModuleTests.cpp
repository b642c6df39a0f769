// The base tracker with a stand-in final stage in a player slot of a real host API: input gain
// and level on the audio path, the worker's block, knobs, selectors, help texts and the panel
// through recorded draw lists, and that neither path allocates.

#include "framework/DedoridAudioBlock.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/BaseTrackerModule.h"
#include "recognition/DFTModule.h"
#include "recognition/Level1TrackingModule.h"
#include "render/LevelHelpers.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace base_tracker_tests
{
using tonvexa::test::HostApiFixture;

// A final stage that records what it is asked and answers a scripted frame.
struct StandIn : FinalTracker
{
    // Keeps a reference to the module's spectrum and pointers to its note limits without owning
    // them; the tests compare these addresses with the module's own members.
    StandIn (DFTModule& s, const std::atomic<std::int32_t>* low, const std::atomic<std::int32_t>* high)
        : spectrum (s), lowest (low), highest (high)
    {
        frame.Clear();
    }

    void Prepare (std::uint8_t, int rate, int) override { preparedRate = rate; }
    // Records what is visible at the moment of the call: whether spectra exist yet shows the order
    // of the stages, and loading the lowest note here shows that a change arrives without a new
    // Prepare. With answer set to false it returns null, which stands for a block without a frame.
    DedoridFrame* ProcessAudio (DedoridAudioBlock*, DedoridFrame*) noexcept override
    {
        ++blocks;
        sawSpectra = spectrum.HasSpectra();
        seenLowest = lowest->load();
        return answer ? &frame : nullptr;
    }
    void SetupPanel (const std::string& caption) override { panelCaption = caption; }
    float GetLevel() const noexcept override { return level; }
    // The calls are counted as well as the value kept, so a test can tell that the gate was not
    // handed over at all, or not handed over again.
    void SetGate (float value) noexcept override
    {
        gate = value;
        ++gateCalls;
    }

    DFTModule& spectrum;
    const std::atomic<std::int32_t>* lowest;
    const std::atomic<std::int32_t>* highest;
    DedoridFrame frame;
    bool answer = true;
    int preparedRate = 0, blocks = 0, gateCalls = 0, seenLowest = 0;
    bool sawSpectra = false;
    // The gate starts at -1, below the knob's range, so an untouched gate cannot be mistaken for
    // one that was set to 0.
    float level = 0.25f, gate = -1.0f;
    std::string panelCaption;
};

// Puts one tracker module into slot 5 of a host API. The module is declared after slotApi, which
// it uses, and members are destroyed in reverse order, so the module goes first.
struct Fixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 5 };
    std::unique_ptr<BaseTrackerModule> module;
    // Borrowed: the module owns the stage through finalTracker, and this stays null when the
    // fixture is built without one.
    StandIn* stage = nullptr;
    alignas (16) char loopStorage[64] = {};
    RenderLoop& loop = *reinterpret_cast<RenderLoop*> (loopStorage);
    MouseState mouse;
    const Sprite panel = Sprite::FromSize (400, 300);

    explicit Fixture (int kind = 30, bool withStage = true)
    {
        // Gain and gate have to be set before the module is made, because its constructor turns
        // them into knob values: 10 dB of the 20 dB range becomes 0.5 and the gate 0.4 stays 0.4.
        api->SetInputGain (10.0f);
        api->SetInputGate (0.4f);
        FinalTrackerMaker maker;
        // The address is taken before the unique_ptr is returned, since ownership then passes to
        // the module.
        if (withStage)
            maker = [this] (ModuleAPI&, DFTModule& spectrum, const std::atomic<std::int32_t>* low,
                            const std::atomic<std::int32_t>* high) {
                auto made = std::make_unique<StandIn> (spectrum, low, high);
                stage = made.get();
                return made;
            };
        // Threaded, but never prepared: the worker does not run, the audio path only feeds its rings.
        module = std::make_unique<BaseTrackerModule> (kind, slotApi, 36, 91, true, maker);
        // Publishes the constructor's defaults, so the live block is valid before a test sets
        // anything.
        Publish();
        // Outside the panel, so no knob is hovered until HoverAt is called.
        mouse.x = mouse.y = -100;
    }

    // The player's hand-off of the stored parameters to the live block.
    void Publish() { Live()[5] = Stored()[5]; }
    TrackerNoteDisplay& display() { return module->display; }
    // Writing a parameter alone changes only the stored copy; publishing at once makes the next
    // block see it too.
    void Set (int index, float value)
    {
        module->SetParameterValue (index, value);
        Publish();
    }
    float Parameter (int i) { return module->GetParameterValue (i, false); }
    // Takes fractions of the panel, so 0.75 of its width of 400 puts the mouse at x = 300.
    void HoverAt (float fx, float fy)
    {
        mouse.x = (int) (fx * panel.w);
        mouse.y = (int) (fy * panel.h);
    }
    // The sprite drawn with a texture, from this frame's list.
    const Sprite* SpriteOf (const Texture* texture)
    {
        // The returned pointer aims into the API's sprite list, so it has to be fetched again
        // after the list is reset or drawn anew.
        for (const auto& s : slotApi.GetSprites())
            if (s.texture == texture)
                return &s;
        return nullptr;
    }
};

// Checks what the constructor takes from the host and what it passes on: knob values from the gain
// and gate, the instrument kind back to the host, and the shared spectrum, note limits and gate to
// the final stage.
TEST (BaseTrackerModule, ConstructionOrderAndDefaults)
{
    Fixture f;
    EXPECT_EQ (f.module->pluginKind, 6);
    EXPECT_EQ (f.module->channelCount, 1);
    EXPECT_EQ (f.module->GetTrackerBlockSize(), 256);
    EXPECT_EQ (f.module->instrumentKind, 30);
    EXPECT_EQ (f.module->lowestNote.load(), 36);
    EXPECT_EQ (f.module->highestNote.load(), 91);
    EXPECT_EQ (f.module->sampleRate, 44100);
    EXPECT_EQ (f.module->hoveredKnob, -1);
    EXPECT_NE (f.module->helpTexture, nullptr);
    EXPECT_EQ (f.api->GetInstrumentKind(), 30);
    EXPECT_EQ (f.api->GetSlotSetting (5, 1), 3);
    EXPECT_FLOAT_EQ (f.Parameter (1), 1.0f);
    EXPECT_FLOAT_EQ (f.Parameter (2), 0.5f);
    EXPECT_FLOAT_EQ (f.Parameter (6), 0.4f);
    EXPECT_FLOAT_EQ (f.Parameter (8), 0.5f);
    ASSERT_NE (f.stage, nullptr);
    EXPECT_EQ (f.module->finalTracker.get(), f.stage);
    EXPECT_EQ (&f.stage->spectrum, f.module->spectrum.get());
    EXPECT_EQ (f.stage->lowest, &f.module->lowestNote);
    EXPECT_EQ (f.stage->highest, &f.module->highestNote);
    EXPECT_FLOAT_EQ (f.stage->gate, 0.4f) << "any kind but 20 hands the stage the gate";
    EXPECT_EQ (f.display().voiceCount.load(), 0);

    Fixture bass (20);
    EXPECT_EQ (bass.stage->gateCalls, 0) << "kind 20 does not";
    EXPECT_EQ (bass.api->GetInstrumentKind(), 20);

    // Out-of-range host settings are clamped into the knobs.
    HostApiFixture host;
    // 35 dB would be 35 / 20 = 1.75 on the knob and is held at 1; the gate of -1 is held at 0.
    host.api->SetInputGain (35.0f);
    host.api->SetInputGate (-1.0f);
    SecretModuleAPI slotApi { *host.api, 7 };
    // An empty maker is allowed and leaves the module without a final stage.
    BaseTrackerModule clamped (30, slotApi, 36, 91, false, {});
    EXPECT_FLOAT_EQ (clamped.GetParameterValue (2, false), 1.0f);
    EXPECT_FLOAT_EQ (clamped.GetParameterValue (6, false), 0.0f);
    EXPECT_EQ (clamped.finalTracker, nullptr);

    PanelLayout layout;
    f.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 2.0f);
    // 0.3 x 255 = 76.5 rounds to 77, which is 0x4D in the three colour bytes.
    EXPECT_EQ (layout.colourWord, 0xFF4D4D4Du) << "grey 0.3";
}

// The knob spans 0 to 20 dB, so the factor is 10^(20 p / 20) = 10^p: 0.5 gives the square root of
// 10, about 3.16, and 1 gives 10. The gain is applied in place, whatever the channel format.
TEST (BaseTrackerModule, InputGainOnEveryFormat)
{
    struct Case
    {
        const char* name;
        int format;
        float parameter;
        float gain;
    };
    const Case cases[] = {
        { "stereo at 0.5", 2, 0.5f, std::sqrt (10.0f) },
        { "stereo at +20 dB", 2, 1.0f, 10.0f },
        { "mono at 0", 1, 0.0f, 1.0f },
        { "mono at 0.5", 1, 0.5f, std::sqrt (10.0f) },
        { "eight channels at +20 dB", 8, 1.0f, 10.0f },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.Set (2, c.parameter);
        DedoridAudioBlock block (128);
        block.sampleCount = 128;
        double squares = 0.0;
        std::vector<float*> channels;
        if (c.format == 1)
            channels.push_back (block.MakeMono()->samples);
        else if (c.format == 2)
        {
            auto* st = block.MakeStereo();
            channels = { st->left, st->right };
        }
        else
        {
            auto* e = block.MakeEightChannel();
            for (int ch = 0; ch < 8; ++ch)
                channels.push_back (EightChannelSamples (*e, ch));
        }
        // Amplitudes rise from 0.01 on the first channel to 0.08 on the eighth, so samples swapped
        // between channels would be noticed.
        for (size_t ch = 0; ch < channels.size(); ++ch)
            for (int i = 0; i < 128; ++i)
                channels[ch][i] = 0.01f * (float) (ch + 1) * (float) std::sin (0.1 * i);
        // Copied now because ProcessAudio overwrites the same buffers.
        std::vector<std::vector<float>> before;
        for (auto* ch : channels)
            before.emplace_back (ch, ch + 128);
        for (int i = 0; i < 128; ++i)
        {
            double mix = 0.0;
            for (auto* ch : channels)
                mix += ch[i];
            // The level shown is the RMS of the channels' sum, without dividing by their number;
            // the gain scales it as a plain factor, so it can be multiplied in afterwards.
            squares += mix * mix;
        }

        f.module->ProcessAudio (&block, nullptr);
        for (size_t ch = 0; ch < channels.size(); ++ch)
            for (int i = 0; i < 128; ++i)
            {
                ASSERT_FLOAT_EQ (channels[ch][i], before[ch][(size_t) i] * c.gain) << c.name << " channel " << ch;
            }
        EXPECT_NEAR (f.display().inputLevel.load(), c.gain * std::sqrt (squares / 128.0), 1e-6) << c.name;
    }
}

// Calls the worker's block function directly on the test thread, so each step can be checked at
// once without waiting for a thread.
TEST (BaseTrackerModule, WorkerBlockRunsBothStagesAndShowsVoices)
{
    Fixture f;
    f.module->StartTracking (48000);
    EXPECT_EQ (f.stage->preparedRate, 0) << "the audio thread only records the rate";

    DedoridAudioBlock small (128);
    small.MakeMono();
    // A block made for 128 samples is not tracked and gives no frame, yet the pending sample rate
    // is still taken up, so a change of rate does not have to wait for a full block.
    EXPECT_EQ (f.module->TrackBlock256 (&small), nullptr);
    EXPECT_EQ (f.stage->blocks, 0);
    EXPECT_EQ (f.stage->preparedRate, 48000) << "the analysis thread prepares at its next block";
    EXPECT_EQ (f.module->spectrum->sampleRate, 48000.0);
    EXPECT_EQ (f.module->sampleRate, 48000);

    // Eight voices: six shown; a silent one shows pressure 1.
    DedoridAudioBlock block (256);
    block.MakeMono();
    block.sampleCount = 256;
    auto& frame = f.stage->frame;
    for (int i = 0; i < 8; ++i)
        frame.voices[i].Start (2000 + i, 50 + i, 50.0f + (float) i + 0.25f, i == 3 ? 0.0f : 40.0f, 0.5f, 0, -1);
    frame.voiceCount = 8;
    // Voice 1 started at pitch 51.25 with pressure 40; the display must show the pushed 51.5 and
    // 60 and not the starting values.
    frame.voices[1].PushValues (51.5f, 51.5f, 60.0f, 0.5f);
    EXPECT_EQ (f.module->TrackBlock256 (&block), &frame);
    EXPECT_EQ (f.stage->blocks, 1);
    EXPECT_TRUE (f.stage->sawSpectra) << "the spectrum module runs first";
    EXPECT_EQ (f.display().voiceCount.load(), 6);
    EXPECT_FLOAT_EQ (f.display().pitch[1].load(), 51.5f);
    EXPECT_FLOAT_EQ (f.display().pressure[1].load(), 60.0f);
    EXPECT_FLOAT_EQ (f.display().pressure[3].load(), 1.0f);
    // Index 5 is the last voice shown: 50 + 5 + 0.25 = 55.25.
    EXPECT_FLOAT_EQ (f.display().pitch[5].load(), 55.25f);

    // The noise floor follows parameter 8 at every block.
    for (const auto& [value, floorDb] : { std::pair { 0.0f, -90.0 }, std::pair { 1.0f, -70.0 }, std::pair { 0.5f, -80.0 } })
    {
        // The floor in dB is -90 + 20 x value, so the middle position gives -80.
        f.Set (8, value);
        f.module->TrackBlock256 (&block);
        EXPECT_EQ (f.module->spectrum->noiseFloor, floorDb) << value;
    }

    // The lowest note reaches the stage live.
    f.module->lowestNoteSelector.Set (3);
    // The selector writes the atomic that the stage points to, so the stage sees 55 in the very
    // next block, without being made or prepared again.
    f.module->TrackBlock256 (&block);
    EXPECT_EQ (f.stage->seenLowest, 55);

    // No frame: nothing shown.
    f.stage->answer = false;
    EXPECT_EQ (f.module->TrackBlock256 (&block), nullptr);
    // The count has to return to 0 here; otherwise the six voices of the earlier block would stay
    // on the display.
    EXPECT_EQ (f.display().voiceCount.load(), 0);

    // Without a stage there is no frame.
    Fixture none (30, false);
    none.module->StartTracking (44100);
    EXPECT_EQ (none.module->TrackBlock256 (&block), nullptr);
}

// Reading a selector must agree with what it last wrote, and an index outside the list must end in
// a defined state instead of reading past the labels.
TEST (BaseTrackerModule, Selectors)
{
    Fixture f;
    // The lowest-note drum.
    struct NoteCase
    {
        // back is the index that Get reports after Set; it differs from index only in the last
        // row, where 7 is out of range and the lowest entry is taken.
        int index, lowest, highest, back;
        const char* label;
    };
    // The highest note is 55 above the lowest but not over 100: 28 gives 83 and 36 gives 91, while
    // 48 would give 103 and 55 would give 110, so both stop at 100.
    const NoteCase notes[] = { { 3, 55, 100, 3, "G3 VIOLIN" }, { 0, 28, 83, 0, "E1 BASS" }, { 1, 36, 91, 1, "C2 CELLO" },
                               { 2, 48, 100, 2, "C3 VIOLA" },  { 7, 28, 83, 0, "-" } };
    EXPECT_EQ (f.module->lowestNoteSelector.GetCount(), 4);
    EXPECT_EQ (f.module->lowestNoteSelector.Get(), 1) << "36 at construction";
    for (const auto& c : notes)
    {
        f.module->lowestNoteSelector.Set (c.index);
        EXPECT_EQ (f.module->lowestNote.load(), c.lowest) << c.index;
        EXPECT_EQ (f.module->highestNote.load(), c.highest) << c.index;
        // The host is told as well, so its string note must change together with the module's two
        // limits.
        EXPECT_EQ (f.api->GetStringNote (0), c.lowest) << c.index;
        EXPECT_EQ (f.module->lowestNoteSelector.Get(), c.back) << c.index;
        EXPECT_EQ (f.module->lowestNoteSelector.GetItemText (c.index), c.label);
    }

    // The polyphony selector and the bass tracker's, which share the labels.
    auto& poly = f.module->polyphonySelector;
    EXPECT_EQ (poly.GetCount(), 2);
    EXPECT_EQ (poly.Get(), 1) << "DUOPHONIC at construction";
    poly.Set (0);
    EXPECT_FLOAT_EQ (f.Parameter (1), 0.0f);
    EXPECT_EQ (poly.Get(), 0);
    // An index past the end acts like the last entry and gives 1.0, the same as DUOPHONIC.
    poly.Set (5);
    EXPECT_FLOAT_EQ (f.Parameter (1), 1.0f);
    // This selector stores a number of voices instead of a parameter, so index 0 is read as 1
    // voice and index 1 as 2.
    Level1TrackingModule::PolyphonySelector bass;
    EXPECT_EQ (bass.GetCount(), 2);
    EXPECT_EQ (bass.voiceCount.load(), 2);
    EXPECT_EQ (bass.Get(), 1);
    bass.Set (0);
    EXPECT_EQ (bass.voiceCount.load(), 1);
    EXPECT_EQ (bass.Get(), 0);
    // Runs one step beyond both ends, so the two selectors must also agree on the text for an
    // invalid index.
    for (int i = -1; i <= 2; ++i)
    {
        EXPECT_EQ (bass.GetItemText (i), poly.GetItemText (i)) << i;
    }
    EXPECT_EQ (poly.GetItemText (0), "MONOPHONIC");
    EXPECT_EQ (poly.GetItemText (1), "DUOPHONIC");
    EXPECT_EQ (poly.GetItemText (2), "-");
}

TEST (BaseTrackerModule, KnobTexts)
{
    struct Case
    {
        int index;
        float value;
        const char* caption; // null: nothing drawn
        const char* text;
    };
    // The value texts follow the knobs' ranges: gain is 20 x value, so 0.5 shows 10dB, and the
    // noise floor is -90 + 20 x value, so 0.5 shows -80dB. Rows without a text check the caption
    // alone.
    const Case cases[] = {
        { 0, 0.3f, "?", nullptr },          { 2, 0.5f, "INPUT GAIN", "10dB" }, { 2, 0.0f, "INPUT GAIN", "0dB" },
        { 6, 0.3f, "GATE", nullptr },       { 8, 0.0f, "NOISE FLOOR", "-90dB" }, { 8, 1.0f, "NOISE FLOOR", "-70dB" },
        { 8, 0.5f, "NOISE FLOOR", "-80dB" }, { 1, 0.5f, nullptr, nullptr },      { 3, 0.5f, nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.Set (c.index, c.value);
        Texture* texture = f.module->knobTextures[c.index];
        ASSERT_NE (texture, nullptr);
        texture->Clear();
        f.module->DrawKnob (c.index, texture, true); // hovered: the value text shows
        if (c.caption == nullptr)
        {
            // Indices 1 and 3 have a texture but no knob face, so DrawKnob must leave the cleared
            // texture empty.
            EXPECT_TRUE (texture->IsEmpty()) << c.index;
            continue;
        }
        EXPECT_TRUE (texture->FindText (c.caption)) << c.caption;
        if (c.text != nullptr)
        {
            EXPECT_TRUE (texture->FindText (c.text)) << c.caption << " " << c.text;
        }
    }
    // 9: a lit round button without text.
    Fixture f;
    f.module->knobTextures[9]->Clear();
    f.module->DrawKnob (9, f.module->knobTextures[9], false);
    EXPECT_FALSE (f.module->knobTextures[9]->IsEmpty());
}

// The caption goes two ways: it is drawn on the module's upper panel beneath the maker line's
// texture, and it is passed on so that the stage can set up its own part.
TEST (BaseTrackerModule, PanelMakerLineAndTheStagesPart)
{
    Fixture f;
    f.module->SetupPanel ("Cordaro 3");
    ASSERT_NE (f.module->upperPanel, nullptr);
    EXPECT_TRUE (f.module->upperPanel->FindText ("KORVANE"));
    EXPECT_TRUE (f.module->upperPanel->FindText ("Cordaro 3"));
    EXPECT_EQ (f.stage->panelCaption, "Cordaro 3");
}

TEST (BaseTrackerModule, HelpTextsDrawnOncePerHoverChange)
{
    Fixture f;
    Texture* help = f.module->helpTexture;
    ASSERT_NE (help, nullptr);
    // Nothing hovered: the icon.
    f.module->Render (f.panel, f.mouse, f.loop);
    // hoveredKnob starts at -1 and no hover is 0, so the first Render counts as a change and draws
    // the icon even though the mouse is outside.
    EXPECT_EQ (f.module->hoveredKnob, 0);
    EXPECT_FALSE (help->IsEmpty());
    EXPECT_FALSE (help->FindText ("Notes will trigger"));
    const Sprite* drawn = f.SpriteOf (help);
    ASSERT_NE (drawn, nullptr);
    // On a panel 300 high the help area starts at 30 and is 132 tall.
    EXPECT_EQ (drawn->y, 0.1f * 300.0f);
    EXPECT_EQ (drawn->h, 0.44f * 300.0f);

    struct Case
    {
        float x, y;
        int knob;
        const char* text;
    };
    const Case cases[] = {
        { 0.75f, 0.88f, 6, "Notes will trigger when the indicator is above the gate. Set this low for low latency and high responsiveness." },
        { 0.25f, 0.88f, 8, "Set input gain first. Experimental: Below this noise floor, notes will not be tracked." },
        { 0.25f, 0.66f, 2, "Leave this at 0 dB and use the gain on your interface instead! Make sure you can play the full dynamic range, but without clipping." },
    };
    for (const auto& c : cases)
    {
        f.HoverAt (c.x, c.y);
        // Empties the list between cases, so it does not grow with the sprites of earlier renders.
        f.slotApi.ResetDrawList();
        f.module->Render (f.panel, f.mouse, f.loop);
        EXPECT_EQ (f.module->hoveredKnob, c.knob);
        EXPECT_TRUE (help->FindText (c.text)) << c.knob;
        EXPECT_EQ (std::string (BaseTrackerModule::HelpText (c.knob)), c.text);

        // Moving within the knob draws nothing new: a mark added to the texture stays.
        help->GetLayer (0).SetColour (GreyColour (0.5f));
        const auto marked = help->GetLayer (0).Length();
        // Moves 4 pixels across and 3 down, which stays on the same knob.
        f.HoverAt (c.x + 0.01f, c.y + 0.01f);
        f.module->Render (f.panel, f.mouse, f.loop);
        EXPECT_EQ (help->GetLayer (0).Length(), marked) << c.knob;
    }
    // A knob without help gives an empty string and not null, so the result can be drawn or
    // compared without a check.
    EXPECT_STREQ (BaseTrackerModule::HelpText (9), "");

    // Leaving all knobs redraws the icon.
    f.mouse.x = f.mouse.y = -100;
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_EQ (f.module->hoveredKnob, 0);
    EXPECT_FALSE (help->FindText ("Set input gain first"));
    EXPECT_FALSE (help->IsEmpty());
}

// Each meter is the depth of its knob's sprite. The input level maps -60 to 0 dB onto 0 to 1, so
// -20 dB gives 40 / 60; the noise level maps -90 to -70 dB, so -75 gives 15 / 20 = 0.75; the gate
// shows the stage's level as it is.
TEST (BaseTrackerModule, MetersAndTheHotInputColour)
{
    Fixture f;
    f.stage->level = 0.6f;
    f.module->spectrum->level.store (-75.0f);
    f.display().inputLevel.store (0.1f); // -20 dB
    // A colour unlike the meter's red, so it is visible both that the sprites take the current
    // colour and that Render puts it back.
    f.slotApi.SetColour (0xff112233u);
    f.slotApi.ResetDrawList();
    f.module->Render (f.panel, f.mouse, f.loop);
    const Sprite* gain = f.SpriteOf (f.module->knobTextures[2]);
    const Sprite* gate = f.SpriteOf (f.module->knobTextures[6]);
    const Sprite* noise = f.SpriteOf (f.module->knobTextures[8]);
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (gate, nullptr);
    ASSERT_NE (noise, nullptr);
    EXPECT_NEAR (gain->depth, 40.0f / 60.0f, 1e-5f);
    EXPECT_FLOAT_EQ (gate->depth, 0.6f);
    EXPECT_FLOAT_EQ (noise->depth, 0.75f);
    EXPECT_EQ (gain->w, gain->h) << "fitted to a square";
    EXPECT_EQ (gain->colour.r, 0x11);

    // Above -6 dB the input meter turns red; what follows keeps the colour it had.
    f.display().inputLevel.store (0.9f);
    f.slotApi.ResetDrawList();
    f.module->Render (f.panel, f.mouse, f.loop);
    // Fetched again, because the reset and the second Render replaced the sprites the earlier
    // pointers referred to.
    gain = f.SpriteOf (f.module->knobTextures[2]);
    gate = f.SpriteOf (f.module->knobTextures[6]);
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->colour.r, 0xd0);
    EXPECT_EQ (gain->colour.g, 0x40);
    EXPECT_EQ (gain->colour.b, 0x40);
    // The gate is compared with the old colour because red must apply to the input meter alone.
    EXPECT_EQ (gate->colour.r, 0x11);
    std::uint32_t colour = 0;
    f.slotApi.GetColour (&colour);
    EXPECT_EQ (colour, 0xff112233u);
}

// Render is where a changed knob is noticed and forwarded: the gate goes to the host and the
// stage, the gain to the host in dB.
TEST (BaseTrackerModule, KnobChangesReachTheHostAndTheStage)
{
    Fixture f;
    f.module->Render (f.panel, f.mouse, f.loop);
    // The single call is the one from construction; rendering with unchanged knobs must not repeat
    // it.
    EXPECT_EQ (f.stage->gateCalls, 1) << "nothing changed yet";
    f.Set (6, 0.8f);
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_FLOAT_EQ (f.api->GetInputGate(), 0.8f);
    EXPECT_FLOAT_EQ (f.stage->gate, 0.8f);
    f.Set (2, 0.25f);
    f.module->Render (f.panel, f.mouse, f.loop);
    // 0.25 of the 20 dB range is 5 dB.
    EXPECT_FLOAT_EQ (f.api->GetInputGain(), 5.0f);
}

TEST (BaseTrackerModule, NoAllocationOnTheAudioOrAnalysisPath)
{
    Fixture f;
    f.module->StartTracking (44100);
    // The two paths use different block lengths: 128 samples for the engine and 256 for the
    // tracker.
    DedoridAudioBlock engineBlock (128);
    auto* st = engineBlock.MakeStereo();
    engineBlock.sampleCount = 128;
    DedoridAudioBlock trackerBlock (256);
    auto* mono = trackerBlock.MakeMono();
    trackerBlock.sampleCount = 256;
    // Counting samples as b x 256 + i keeps the 196 Hz sine continuous from one tracker block to
    // the next; the stereo block receives the first 128 samples of the same signal.
    auto fill = [&] (int b) {
        for (int i = 0; i < 256; ++i)
            mono->samples[i] = 0.2f * (float) std::sin (2.0 * std::numbers::pi * 196.0 * (b * 256 + i) / 44100.0);
        for (int i = 0; i < 128; ++i)
            st->left[i] = st->right[i] = mono->samples[i];
    };
    // Five rounds run uncounted, because the first tracker block still prepares the stages for the
    // rate set above, and that may allocate.
    for (int b = 0; b < 5; ++b)
    {
        fill (b);
        f.module->TrackBlock256 (&trackerBlock);
        f.module->ProcessAudio (&engineBlock, nullptr);
    }
    tonvexa::test::AllocationCounter counter;
    // Continues at block 5, so the signal goes on without a jump; 300 blocks of 256 samples cover
    // about 1.7 seconds.
    for (int b = 5; b < 305; ++b)
    {
        fill (b);
        f.module->ProcessAudio (&engineBlock, nullptr);
        f.module->TrackBlock256 (&trackerBlock);
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace base_tracker_tests
