/*
 * Exercises the module inside a real engine through cables, the kind selector and the mouse. A
 * test picks a kind, changes levels in the stored block and publishes, then reads an output
 * through a consumer parameter in another slot or straight from the live block. That order
 * matters, because selecting a kind puts in its default levels and drops that modulator's cables.
 * The panel tests render frames with made-up mouse states, then check the handles, the recorded
 * draw list and the voice on display.
 */
#include <gtest/gtest.h>

#include "render/MouseState.h"
#include "tests/ModulatorsFixture.h"
#include "tests/TestRenderLoop.h"

#include <cmath>
#include <functional>

// "Modulators": the four sources read through cables by other modules' parameters, their
// settings, the kind selector and the panel's handles.
namespace modulators_module_tests
{
using tonvexa::test::ModulatorsFixture;
using N = ModulationNode;

// The pitch equals the note number. Strike is on the 0 to 127 scale while brightness is already 0
// to 1, so the tests expect strike divided by 127 and brightness as given.
DedoridFrame::Voice MakeVoice (int note, float strike, float brightness = 0.5f)
{
    DedoridFrame::Voice v;
    v.Start (1, note, (float) note, strike, brightness, 0, 0);
    return v;
}

// The selector takes positions in its own list, not node types; N::ADSR, for one, is item 1.
int Item (std::uint32_t type) { return ModulatorsModule::ItemOfType (type); }

// Pins the parameter layout: 0 to 3 are the outputs, and each modulator has four level parameters
// of its own. The slot setting tells the two groups apart, 2 for an output and 6 for a level.
TEST (ModulatorsModule, NewModuleOutputsAndRoles)
{
    ModulatorsFixture f;
    auto& m = f.Make();
    const std::uint32_t types[4] { N::Strike, N::Pressure, N::Brightness, N::Wobble };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (m.Modulator (i).type, types[i]) << i;
        EXPECT_EQ (f.api->GetSlotSetting (ModulatorsFixture::kSlot, i), 2) << i;
        for (int k = 0; k < 4; ++k)
        {
            const int p = ModulatorsModule::LevelParameter (i, k);
            // CableLevel puts its cable on this stored parameter, so the modulator's input has to
            // point at the same one. A type of None means no cable is there yet.
            EXPECT_EQ (m.Modulator (i).inputs[k], &f.Stored()[p]) << i << " " << k;
            EXPECT_EQ (f.Stored()[p].type, N::None) << p;
            EXPECT_EQ (f.api->GetSlotSetting (ModulatorsFixture::kSlot, p), 6) << p;
        }
    }
    // WOBBLE takes its readings from the module's noise table, so the node must hold that pointer
    // without any selection having been made.
    EXPECT_EQ (m.Modulator (3).table, m.NoiseTable());
    EXPECT_EQ (m.Modulator (3).levelA, 0.5f);
    EXPECT_EQ (m.Modulator (3).levelC, 0.5f);
    EXPECT_EQ (m.Modulator (0).levelB, 0.0f);
    EXPECT_EQ (m.Modulator (0).levelC, 0.5f);
}

struct NoteCase
{
    const char* name;
    int item;
    // Runs after the kind is selected, otherwise the selection would undo its levels and cables.
    // It returns void because ASSERT_TRUE can only be used in a void function; a failed one leaves
    // the setup, not the test.
    std::function<void (ModulatorsFixture&)> setup;
    DedoridFrame::Voice voice;
    // When false, the consumer is read with a null voice, and a note kind then gives 0.
    bool withVoice;
    float expected;
};

// The note kinds and the levels fed by cables, read by a consumer through its own cabled
// parameter for its voice.
TEST (ModulatorsModule, NoteKindsThroughACable)
{
    const auto none = [] (ModulatorsFixture&) {};
    auto pressured = MakeVoice (60, 10.0f);
    pressured.SetPressure (63.5f);
    auto quiet = MakeVoice (60, 10.0f);
    quiet.SetPressure (0.0f);
    // Brightness is 0.25 here, yet 0 is expected: a voice of age 0 gives no brightness. The case
    // before it keeps the age set by Start and reads 0.25.
    auto unborn = MakeVoice (60, 10.0f, 0.25f);
    unborn.age = 0;
    // Note 72 lies halfway between 40, which gives 0, and 104, which gives 0.5. Unbent that makes
    // 0.25; with y3 at 0.5 the exponential curve pulls it down to about 0.0005, well outside the
    // tolerance of 1e-5.
    const float bent = 2.0f * (std::exp (10.0f * 0.5f * 0.5f) - 1.0f) / (std::exp (10.0f) - 1.0f) * 0.5f;
    const NoteCase cases[] = {
        { "strike 0", Item (N::Strike), none, MakeVoice (60, 0.0f), true, 0.0f },
        { "strike 63.5", Item (N::Strike), none, MakeVoice (60, 63.5f), true, 0.5f },
        { "strike 127", Item (N::Strike), none, MakeVoice (60, 127.0f), true, 1.0f },
        { "strike without a voice", Item (N::Strike), none, {}, false, 0.0f },
        { "pitch 30", Item (N::Pitch), none, MakeVoice (30, 50.0f), true, 0.0f },
        { "pitch 40", Item (N::Pitch), none, MakeVoice (40, 50.0f), true, 0.0f },
        { "pitch 72", Item (N::Pitch), none, MakeVoice (72, 50.0f), true, 0.25f },
        { "pitch 104", Item (N::Pitch), none, MakeVoice (104, 50.0f), true, 0.5f },
        { "pitch 72 bent by y3", Item (N::Pitch), [] (ModulatorsFixture& f) { f.Stored()[0].levelD = 0.5f; },
          MakeVoice (72, 50.0f), true, bent },
        { "pressure 63.5", Item (N::Pressure), none, pressured, true, 0.5f },
        { "pressure 0 counts as 1", Item (N::Pressure), none, quiet, true, 1.0f / 127.0f },
        { "brightness 0.25", Item (N::Brightness), none, MakeVoice (60, 50.0f, 0.25f), true, 0.25f },
        { "brightness at age 0", Item (N::Brightness), none, unborn, true, 0.0f },
        { "strike with MAX cabled to 0.8", Item (N::Strike),
          [] (ModulatorsFixture& f) {
              // At strike 63.5 the factor 2 x 63.5 / 127 is 1, so the output equals MAX itself,
              // here the cabled 0.8 in place of the default 0.5.
              f.Source (0, 0.8f);
              ASSERT_TRUE (f.CableLevel (0, 0, 2));
          },
          MakeVoice (60, 63.5f), true, 0.8f },
        { "MUX of a plain and a note-dependent input", Item (N::Mux),
          [] (ModulatorsFixture& f) {
              f.Source (0, 0.2f);
              // This input depends on the voice, so the expected mean (0.2 + 0.5) / 2 = 0.35 comes
              // out only if the consumer's voice is passed on through both cables.
              f.Stored (ModulatorsFixture::kSources)[1].Init (N::Strike); // 0.5 at strike 63.5
              ASSERT_TRUE (f.CableLevel (0, 0, 0));
              ASSERT_TRUE (f.CableLevel (1, 0, 1));
          },
          MakeVoice (60, 63.5f), true, 0.35f },
    };
    for (const auto& c : cases)
    {
        // A new engine for each case keeps cables and levels from leaking into the next one.
        ModulatorsFixture f;
        auto& m = f.Make();
        m.GetSelector (0).Set (c.item);
        c.setup (f);
        EXPECT_NEAR (f.Consumer (0, c.withVoice ? &c.voice : nullptr), c.expected, 1e-5f) << c.name;
    }
}

// The envelope, the beat-clock shapes, the noise readings, mean and inversion: the host's
// evaluator on the published node, at the sample offset, rate and beat position given.
TEST (ModulatorsModule, TimeAndBeatKinds)
{
    ModulatorsFixture f;
    auto& m = f.Make();
    const auto voice = MakeVoice (60, 50.0f);
    // Publishes first because the tests edit the stored block while the evaluation reads the live
    // one. The offset is in samples at 48000 Hz.
    const auto at = [&] (int modulator, int offset, float beat) {
        f.Publish();
        return f.Live()[modulator].EvaluateForNote (&voice, offset, 48000.0f, beat);
    };

    m.GetSelector (0).Set (Item (N::ADSR));
    struct Point
    {
        int offset;
        float value;
    };
    // The default envelope falls from 1 to 0.5 in 0.25 s, rises to 1 at 0.5 s, falls to 0.15 at 1
    // s and then holds. Segments are straight: sample 36000 is 0.75 s, halfway through the last
    // one, so (1 + 0.15) / 2 = 0.575.
    for (const auto& p : { Point { 0, 1.0f }, Point { 6000, 0.75f }, Point { 12000, 0.5f }, Point { 24000, 1.0f },
                           Point { 36000, 0.575f }, Point { 48000, 0.15f }, Point { 96000, 0.15f } })
        EXPECT_NEAR (at (0, p.offset, 0.0f), p.value, 1e-5f) << "ADSR at " << p.offset;

    m.GetSelector (1).Set (Item (N::Sine));
    // The levels are written again after every selection below, since each selection restores
    // defaults. MIN 0 and MAX 1 make the output the bare shape, which starts at its minimum and
    // repeats after 16 beats.
    f.Stored()[1].levelA = 0.0f, f.Stored()[1].levelB = 0.0f, f.Stored()[1].levelC = 1.0f;
    EXPECT_NEAR (at (1, 0, 0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (at (1, 0, 8.0f), 1.0f, 1e-6f);
    EXPECT_NEAR (at (1, 0, 16.0f), 0.0f, 1e-6f);
    m.GetSelector (1).Set (Item (N::Saw));
    f.Stored()[1].levelA = 0.0f, f.Stored()[1].levelB = 0.0f, f.Stored()[1].levelC = 1.0f;
    // The saw falls from MAX: a quarter of the way through 16 beats leaves 1 - 4 / 16 = 0.75.
    EXPECT_NEAR (at (1, 0, 4.0f), 0.75f, 1e-6f);
    m.GetSelector (1).Set (Item (N::Square));
    f.Stored()[1].levelA = 0.0f, f.Stored()[1].levelB = 0.0f, f.Stored()[1].levelC = 1.0f;
    EXPECT_NEAR (at (1, 0, 4.0f), 1.0f, 1e-6f);
    EXPECT_NEAR (at (1, 0, 12.0f), 0.0f, 1e-6f);

    // WOBBLE: P = beat x 44100 / 2; readings at round(kP / 256).
    const float* table = m.NoiseTable();
    auto& w = f.Stored()[3];
    w.levelA = 0.0f, w.levelC = 0.3f;
    EXPECT_FLOAT_EQ (at (3, 0, 1.5f), 0.3f) << "DEPTH 0 gives MID";
    w.levelA = 1.0f, w.levelB = 0.0f, w.levelC = 0.0f;
    // P is 1.5 x 44100 / 2 = 33075 and k is 1 here: 33075 / 256 = 129.2, rounded to 129. DEPTH 1
    // with MID 0 passes the table value through unchanged.
    EXPECT_FLOAT_EQ (at (3, 0, 1.5f), table[129]) << "FREQ 0: the slowest reading";
    w.levelB = 1.0f;
    // k is 3: 3 x 33075 / 256 = 387.6, which rounds up to 388.
    EXPECT_FLOAT_EQ (at (3, 0, 1.5f), table[388]) << "FREQ 1: the fastest reading";
    w.levelB = 0.5f;
    // k is 2: 258.4 rounds down to 258.
    EXPECT_FLOAT_EQ (at (3, 0, 1.5f), table[258]) << "FREQ 0.5: the middle reading";

    f.Source (0, 0.2f);
    f.Source (1, 0.6f);
    // The kind comes before the cables, as selecting it afterwards would remove them.
    m.GetSelector (2).Set (Item (N::Mux));
    ASSERT_TRUE (f.CableLevel (0, 2, 0));
    ASSERT_TRUE (f.CableLevel (1, 2, 1));
    EXPECT_NEAR (f.Consumer (2, &voice), 0.4f, 1e-6f);
    m.GetSelector (2).Set (Item (N::Invert));
    // Selecting INVERT removed both MUX cables, so this plain level is what counts: 1 - 0.25 =
    // 0.75.
    f.Stored()[2].levelB = 0.25f;
    EXPECT_NEAR (f.Consumer (2, &voice), 0.75f, 1e-6f);

    // A beat-clock shape reads no note: a note-dependent MIN makes the whole output 0.
    m.GetSelector (1).Set (Item (N::Sine));
    f.Stored (ModulatorsFixture::kSources)[2].Init (N::Strike);
    ASSERT_TRUE (f.CableLevel (2, 1, 1));
    EXPECT_EQ (f.Consumer (1, &voice), 0.0f);
}

// LinkParameters refuses a second cable from the same source into one MUX and must leave the
// target level untouched, with neither a link nor a changed value.
TEST (ModulatorsModule, OneSourceIntoBothMuxInputsIsRefused)
{
    ModulatorsFixture f;
    auto& m = f.Make();
    m.GetSelector (0).Set (Item (N::Mux));
    f.Source (0, 0.2f);
    EXPECT_TRUE (f.CableLevel (0, 0, 0));
    EXPECT_FALSE (f.CableLevel (0, 0, 1));
    EXPECT_EQ (f.Stored()[5].type, N::None);
    // 0.5 is the MUX default; STRIKE, the kind before the selection, had 0 here.
    EXPECT_EQ (f.Stored()[0].levelB, 0.5f) << "the refused level keeps its default";
}

TEST (ModulatorsModule, ChoosingAKindRemovesThatModulatorsCables)
{
    ModulatorsFixture f;
    auto& m = f.Make();
    f.Source (0, 0.2f);
    f.Source (1, 0.4f);
    // One cable on each of two modulators, so the selection on modulator 0 can be seen to spare
    // modulator 1.
    ASSERT_TRUE (f.CableLevel (0, 0, 1));
    ASSERT_TRUE (f.CableLevel (1, 1, 2));
    m.GetSelector (0).Set (Item (N::ADSR));
    EXPECT_EQ (f.Stored()[5].type, N::None);
    EXPECT_EQ (f.Stored()[ModulatorsModule::LevelParameter (1, 2)].type, N::Link) << "other modulators keep theirs";
    EXPECT_EQ (m.Modulator (0).type, N::ADSR);
    EXPECT_EQ (m.GetSelector (0).Get(), 1);
    // Modulator 1 still shows PRESSURE, item 3 in the selector's list.
    EXPECT_EQ (m.GetSelector (1).Get(), 3);
}
} // namespace modulators_module_tests

namespace modulators_panel_tests
{
using tonvexa::test::ModulatorsFixture;
using tonvexa::test::TestRenderLoop;
using N = ModulationNode;

// Aims at the sprite's centre, rounded to whole pixels. A press needs both flags: down for the
// held button, pressed for the frame in which it went down.
MouseState At (const Sprite& s, bool down, bool pressed)
{
    MouseState mouse;
    mouse.x = (int) std::lround (s.x + s.w / 2.0f);
    mouse.y = (int) std::lround (s.y + s.h / 2.0f);
    mouse.buttonDown = down ? 1 : 0;
    mouse.pressed = pressed ? 1 : 0;
    return mouse;
}

// Keeps the button down and x and y at the press position. Total and step are equal because the
// whole drag happens in one frame.
MouseState DraggedBy (MouseState mouse, int dx, int dy)
{
    mouse.pressed = 0;
    mouse.dragging = 1;
    mouse.dragX = dx, mouse.dragY = dy;
    mouse.dragStepX = dx, mouse.dragStepY = dy;
    return mouse;
}

struct PanelFixture : ModulatorsFixture
{
    TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (600, 400);

    // Render both handles the mouse and records the sprites, so the draw list is emptied first to
    // hold this frame alone.
    void Frame (const MouseState& mouse)
    {
        api->ResetDrawList();
        module->Render (panel, mouse, loop);
    }
};

// A drag moves the handle picked up and removes that level's cable only; the ADSR's time
// handles stop at 0.01 s.
TEST (ModulatorsPanel, DraggingAHandleRemovesOnlyItsCable)
{
    PanelFixture f;
    auto& m = f.Make();
    m.GetSelector (0).Set (ModulatorsModule::ItemOfType (N::Sine));
    f.Source (0, 0.3f);
    f.Source (1, 0.9f);
    ASSERT_TRUE (f.CableLevel (0, 0, 1));
    ASSERT_TRUE (f.CableLevel (1, 0, 2));
    f.Frame ({});
    // The recorded draw list: each row's curve as a 64-value strip over its plot, value 1 at the
    // top edge (scale -1, offset 1), in a light colour.
    int curves = 0;
    const auto& sprites = f.api->GetSprites();
    // Starts at 1 because each curve is checked against the sprite recorded just before it, which
    // must cover the same plot. The curve counter doubles as the row index.
    for (size_t i = 1; i < sprites.size(); ++i)
        if (sprites[i].kind == Sprite::lineStrip && sprites[i].Lines().count == 64)
        {
            const auto lines = sprites[i].Lines();
            EXPECT_EQ (lines.yScale, -1.0f);
            EXPECT_EQ (lines.yOffset, 1.0f);
            EXPECT_GT (sprites[i].colour.r, 128);
            const Sprite plot = m.PlotOf (f.panel, curves);
            EXPECT_EQ (sprites[i - 1].y, plot.y) << curves;
            EXPECT_EQ (sprites[i - 1].h, plot.h) << curves;
            ++curves;
        }
    EXPECT_EQ (curves, 4);
    const Sprite handle = m.HandleOf (f.panel, 0, 1); // MIN, at its cabled 0.3
    // Level 1 is at the top edge, so 0.3 sits 1 - 0.3 = 0.7 of the plot height down.
    EXPECT_NEAR (handle.y + handle.h / 2.0f, m.PlotOf (f.panel, 0).y + 0.7f * m.PlotOf (f.panel, 0).h, 0.01f);
    const MouseState press = At (handle, true, true);
    f.Frame (press);
    EXPECT_EQ (m.DraggedHandle(), 1);
    const Sprite plot = m.PlotOf (f.panel, 0);
    // Level 0.8 is 0.2 of the height below the top; subtracting the press position turns that
    // place into a drag distance, negative for upwards.
    const int up = (int) std::lround (plot.y + 0.2f * plot.h) - press.y; // to level 0.8
    f.Frame (DraggedBy (press, 0, up));
    EXPECT_EQ (f.Stored()[ModulatorsModule::LevelParameter (0, 1)].type, N::None);
    EXPECT_EQ (f.Stored()[ModulatorsModule::LevelParameter (0, 2)].type, N::Link);
    // The tolerance allows for mouse positions in whole pixels.
    EXPECT_NEAR (m.Modulator (0).levelB, 0.8f, 0.02f);
    // An empty mouse state has the button up, which lets go of the handle.
    f.Frame ({});
    EXPECT_EQ (m.DraggedHandle(), -1);

    m.GetSelector (1).Set (ModulatorsModule::ItemOfType (N::ADSR));
    f.Frame ({});
    const MouseState pressA = At (m.HandleOf (f.panel, 1, 1), true, true);
    f.Frame (pressA);
    ASSERT_EQ (m.DraggedHandle(), 1);
    const Sprite plot1 = m.PlotOf (f.panel, 1);
    // Ends 3 pixels left of the plot, where the time would fall below zero without the stop.
    f.Frame (DraggedBy (pressA, (int) std::lround (plot1.x - 3.0f) - pressA.x, 0));
    EXPECT_FLOAT_EQ (m.Modulator (1).time1, 0.01f);
    const auto voice = [] {
        DedoridFrame::Voice v;
        v.Start (1, 60, 60.0f, 50.0f, 0.5f, 0, 0);
        return v;
    }();
    f.Publish();
    // 480 samples at 48000 Hz are 0.01 s, exactly the end of the shortened first segment, so its
    // end level is due.
    EXPECT_NEAR (f.Live()[1].EvaluateForNote (&voice, 480, 48000.0f, 0.0f), m.Modulator (1).levelB, 1e-6f);
    // A first segment of no length (possible from settings only) gives its end level at once.
    f.Stored()[1].time1 = 0.0f;
    f.Publish();
    EXPECT_FLOAT_EQ (f.Live()[1].EvaluateForNote (&voice, 0, 48000.0f, 0.0f), m.Modulator (1).levelB);
}
// The panel shows the loudest voice of the output frame (pressure below 1 counting as 1, the
// first of equals); an empty frame keeps the voice shown.
TEST (ModulatorsPanel, DisplayedVoiceIsTheLoudest)
{
    PanelFixture f;
    auto& m = f.Make();
    DedoridFrame frame;
    frame.Clear();
    const float strikes[3] { 30.0f, 100.0f, 60.0f };
    // The last two voices tie at 90. Their strikes, 100 and 60, show which was taken: the first
    // gives 100 / 127 = 0.787.
    const float pressures[3] { 20.0f, 90.0f, 90.0f };
    for (int v = 0; v < 3; ++v)
    {
        auto& voice = frame.voices[frame.voiceCount++];
        voice.Start (v + 1, 60, 60.0f, strikes[v], 0.5f, 0, 0);
        voice.SetPressure (pressures[v]);
    }
    m.ObserveFrame (&frame);
    f.Frame ({});
    EXPECT_NEAR (m.CurrentValue (0), 0.5f * 2.0f * 100.0f / 127.0f, 1e-5f) << "STRIKE of the loudest voice";
    EXPECT_NEAR (m.CurrentValue (1), 0.5f * 2.0f * 90.0f / 127.0f, 1e-5f) << "PRESSURE of the loudest voice";
    frame.Clear();
    // With no voice in the frame, the strike value below must stay at 0.787 instead of dropping to
    // 0.
    m.ObserveFrame (&frame);
    f.Frame ({});
    EXPECT_NEAR (m.CurrentValue (0), 0.5f * 2.0f * 100.0f / 127.0f, 1e-5f);
}
} // namespace modulators_panel_tests
