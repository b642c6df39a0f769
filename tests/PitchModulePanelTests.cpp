// The panels of the pitch-changing effects, headless: knob faces with their value texts, the
// chord shifter's captions, the retuning wheel (dot places, dragging, switching a degree off,
// the import button) and the file-mode tuning strip.

#include "modules/midi/ChordShifterModule.h"
#include "modules/midi/RetuningModule.h"
#include "modules/midi/StringRetuningModule.h"
#include "modules/midi/TransposeModule.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/ForwardingHostApi.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace pitch_module_panel_tests
{
using tonvexa::test::ForwardingHostApi;
using tonvexa::test::NoteScript;

constexpr float kPi = 3.14159265358979f;

struct PitchPanelFrames : tonvexa::test::MidiEffectPanelFrames
{
    // The face knob `index` draws now under the pointer (knobs show their value text then),
    // checked for its caption and value text.
    bool FaceShows (int index, const char* caption, const char* value)
    {
        Texture* t = f.module->knobTextures[index];
        if (t == nullptr)
            return false;
        t->Clear();
        f.module->DrawKnob (index, t, true);
        return t->FindText (caption) && t->FindText (value);
    }

    // A pointer record at fractions (x, y) of the panel.
    MouseState At (float x, float y) const
    {
        MouseState m;
        m.x = (int) (x * panel.w);
        m.y = (int) (y * panel.h);
        return m;
    }

    // The panel point of fractions (x, y) of the retuning wheel.
    static std::pair<float, float> OnWheel (float x, float y) { return { 0.07f + 0.86f * x, 0.28f + 0.62f * y }; }
};

struct PitchPanels : ::testing::Test, PitchPanelFrames
{
};

TEST (PitchPanelFaces, KnobFacesShowSignedValuesWithTheirCaptions)
{
    struct Case
    {
        const char* module;
        int parameter;
        float value;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        { "transpose", 1, 0.5f + 7.0f / 24.0f, "SEMITONES", "+7" },
        { "transpose", 1, 0.0f, "SEMITONES", "-12" },
        { "transpose", 2, 0.5f, "CENTS", "0" },
        { "transpose", 3, 0.25f, "OCTAVES", "-1" },
        { "shifter", 2, 0.0f, "SEMITONES", "X" },
        { "shifter", 14, 0.72f, "SEMITONES", "+5" },
        { "shifter", 8, 0.5f, "SEMITONES", "0" },
        { "strings", 12, (-2.0f + 24.0f) / 48.0f, "SEMITONES", "-2" },
        { "strings", 18, (25.0f + 50.0f) / 100.0f, "CENTS", "+25" },
    };
    for (const Case& c : cases)
    {
        PitchPanelFrames frames; // a slot's textures are not given back: one module per slot
        const std::string which = c.module;
        if (which == "transpose")
            frames.f.Make<TransposeModule> (nullptr);
        else if (which == "shifter")
            frames.f.Make<ChordShifterModule> (nullptr);
        else
            frames.f.Make<StringRetuningModule> (nullptr);
        frames.f.SetParameter (c.parameter, c.value);
        frames.Frame();
        EXPECT_TRUE (frames.FaceShows (c.parameter, c.caption, c.text)) << c.module << " " << c.parameter << " " << c.text;
    }
}

TEST_F (PitchPanels, ChordShifterCaptionsAndTheMorphKnobInsideTheDeadZone)
{
    f.Make<ChordShifterModule> (nullptr);
    Frame();
    EXPECT_TRUE (Shows ("HEEL    MIDDLE    TOE"));
    std::set<int> expected { 0 };
    for (int p = 2; p <= 19; ++p)
        expected.insert (p);
    EXPECT_EQ (Spots(), expected);
    // Anywhere from 0.4 to 0.6 the strings sit on MIDDLE: the knob shows the centre.
    f.SetParameter (0, 0.58f);
    EXPECT_TRUE (FaceShows (0, "SHIFT", "50"));
    f.SetParameter (0, 0.8f);
    EXPECT_TRUE (FaceShows (0, "SHIFT", "80"));
}

TEST_F (PitchPanels, RetuningDotsSitOnTheWheelByValueAndSwitch)
{
    auto& m = f.Make<RetuningModule> (nullptr);
    struct Case
    {
        int notes;
        int degree;
        float value;
        bool on;
        float angle; // radians clockwise from the top
        float radius;
    };
    const Case cases[] = {
        { 12, 0, 0.5f, true, 0.0f, 0.5f },
        { 12, 3, 0.5f, true, kPi / 2.0f, 0.5f },
        { 12, 3, 1.0f, true, 2.0f * kPi * 4.0f / 12.0f, 0.5f }, // one step up: where degree 4 rests
        { 12, 3, 0.0f, false, 2.0f * kPi * 2.0f / 12.0f, 0.1f },
        { 6, 1, 0.5f, true, 2.0f * kPi / 6.0f, 0.5f },
    };
    for (const Case& c : cases)
    {
        m.notesSelector.Set (c.notes - 6);
        f.Stored()[c.degree].StoreValue (c.value);
        f.Stored()[c.degree].levelB = c.on ? 1.0f : 0.0f;
        const auto place = m.DotOf (c.degree);
        EXPECT_NEAR (place.angle, c.angle, 1e-4f) << c.notes << " " << c.degree << " " << c.value;
        EXPECT_FLOAT_EQ (place.radius, c.radius);
    }
}

TEST_F (PitchPanels, RetuningDragTurnsTheAngleIntoAValueAndTheMiddleSwitchesOff)
{
    auto& m = f.Make<RetuningModule> (nullptr);
    auto around = [] (float turns, float r) {
        return std::pair<float, float> { 0.5f + r * std::sin (2.0f * kPi * turns), 0.5f - r * std::cos (2.0f * kPi * turns) };
    };
    struct Case
    {
        int degree;
        float turns; // where the pointer is, in turns clockwise from the top
        float radius;
        float value;
        bool on;
    };
    const Case cases[] = {
        { 3, 3.0f / 12.0f, 0.4f, 0.5f, true },   // at rest
        { 3, 3.5f / 12.0f, 0.4f, 0.75f, true },  // half a step up
        { 3, 5.0f / 12.0f, 0.4f, 1.0f, true },   // beyond a step: clamped
        { 0, 11.0f / 12.0f, 0.4f, 0.0f, true },  // a step below degree 0, across the top
        { 0, 0.5f / 12.0f, 0.2f, 0.75f, false }, // inside √0.1 of the centre: off
    };
    for (const Case& c : cases)
    {
        const auto [x, y] = around (c.turns, c.radius);
        const auto result = m.DragTo (c.degree, x, y);
        EXPECT_NEAR (result.value, c.value, 1e-4f) << c.degree << " at " << c.turns;
        EXPECT_EQ (result.on, c.on) << c.degree << " at " << c.turns;
    }
}

TEST_F (PitchPanels, RetuningWheelLabelsSelectorsAndADraggedDot)
{
    auto& m = f.Make<RetuningModule> (nullptr);
    Frame();
    for (const char* text : { "IMPORT .SCL/.KBM", "12", "E 2" })
        EXPECT_TRUE (Shows (text)) << text;
    std::set<int> degrees;
    for (int d = 0; d < 12; ++d)
        degrees.insert (d);
    EXPECT_EQ (Spots(), degrees);
    // N = 12: note names from the key centre (E); other N: cents above it.
    EXPECT_TRUE (FaceShows (0, "E", "E"));
    EXPECT_TRUE (FaceShows (1, "F", "F"));
    m.notesSelector.Set (18 - 6);
    Frame();
    EXPECT_TRUE (FaceShows (3, "200", "200"));

    // Press on degree 3's dot (3 o'clock), drag it to the centre: it switches off, is drawn
    // near the centre with "x", and the release lets it go.
    m.notesSelector.Set (6);
    const auto [px, py] = OnWheel (0.97f, 0.5f);
    MouseState press = At (px, py);
    press.pressed = 1;
    press.buttonDown = 1;
    Frame (press);
    EXPECT_EQ (m.DraggedDegree(), 3);
    const auto [cx, cy] = OnWheel (0.52f, 0.5f);
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragX = (int) ((cx - px) * panel.w);
    drag.dragY = (int) ((cy - py) * panel.h);
    Frame (drag);
    EXPECT_FALSE (m.DegreeOn (3));
    EXPECT_FLOAT_EQ (m.DotOf (3).radius, 0.1f);
    EXPECT_TRUE (FaceShows (3, "x", "x"));
    MouseState released;
    released.dragEnded = 1;
    Frame (released);
    EXPECT_EQ (m.DraggedDegree(), -1);
    EXPECT_FALSE (m.DegreeOn (3)); // the drop stays
}

TEST_F (PitchPanels, RetuningImportButtonAsksTheHostForATuningFile)
{
    struct Recorder : ForwardingHostApi
    {
        using ForwardingHostApi::ForwardingHostApi;
        void PostPatchCommand (int slot, int kind, const std::string& text) override
        {
            posted.emplace_back (slot, kind, text);
        }
        std::vector<std::tuple<int, int, std::string>> posted;
    } recorder (*f.api);
    struct ModuleGoesFirst
    {
        std::unique_ptr<DedoridModule>& module;
        ~ModuleGoesFirst() { module.reset(); }
    } goesFirst { f.module };
    f.module = std::make_unique<RetuningModule> (recorder, LoadData {});
    f.Publish();
    const auto [x, y] = std::pair<float, float> { 0.62f + 0.18f, 0.13f + 0.04f };
    Frame (At (x, y)); // hover only
    EXPECT_TRUE (recorder.posted.empty());
    MouseState click = At (x, y);
    click.clicked = 1;
    Frame (click);
    ASSERT_EQ (recorder.posted.size(), 1u);
    EXPECT_EQ (recorder.posted[0], std::make_tuple (tonvexa::test::MidiEffectFixture::kSlot, 8, std::string ("*.scl,*.kbm")));
}

TEST_F (PitchPanels, FileModeShowsTheTuningStripInsteadOfTheWheel)
{
    const auto folder = std::filesystem::temp_directory_path() / ("pitch_panel_" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder);
    const auto path = folder / "nineteen.scl";
    {
        std::ofstream out (path);
        out << "! nineteen.scl\nNineteen equal\n19\n";
        for (int i = 1; i <= 19; ++i)
            out << 1200.0 * i / 19 << "\n";
    }
    auto& m = f.Make<RetuningModule> (nullptr);
    ASSERT_EQ (m.TakeResource (path.string()), "");
    std::filesystem::remove_all (folder);

    const auto& sprites = Frame();
    EXPECT_TRUE (Spots().empty()); // no dots
    EXPECT_TRUE (Shows ("Nineteen equal"));
    EXPECT_TRUE (Shows ("19 TONES  KEY 60 = 261.63 HZ"));
    EXPECT_TRUE (Shows ("IMPORT .SCL/.KBM"));
    // One tick per key across the strip (x 0.1, width 0.8 of the panel); key 60 stays at pitch 60
    // and key 61 lies about 63 cents above it.
    const float stripX = 0.1f * panel.w, stripW = 0.8f * panel.w;
    std::vector<float> ticks;
    for (const auto& s : sprites)
        if (std::abs (s.w - 0.006f * stripW) < 1e-3f)
            ticks.push_back ((s.x - stripX) / stripW * 128.0f);
    ASSERT_EQ (ticks.size(), 128u);
    EXPECT_NEAR (ticks[60], 60.0f, 1e-3f);
    EXPECT_NEAR (ticks[61], 60.6316f, 1e-3f);
}
} // namespace pitch_module_panel_tests
