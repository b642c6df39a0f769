// The panels of "Diza Ruvidarav", "Zadi Voruredi RE" and "Durezodure", read from the placed
// sprites and the recorded draw lists: where the knobs and faders sit, what their faces say,
// that panel edits reach the script and the script's values reach the panel; the labels, the
// meters; the stage's background drawing.

#include "framework/DedoridAudioBlock.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/expression/DeepExpressorModule.h"
#include "modules/audio/expression/DeepHarmonicEQModule.h"
#include "modules/audio/expression/DurezodureModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace scripted_effect_panel_tests
{
// Renders a module onto a fixed panel and looks up what was placed there. Frame() makes one
// render, Only() finds a knob's sprite in that frame by its texture, and Face() redraws a knob
// texture alone so its text can be searched.
template <typename Module>
struct Panel : tonvexa::test::ModuleSlotFixture<Module>
{
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (800, 200);

    std::vector<Sprite> Frame (const MouseState& mouse = {})
    {
        // The draw list grows with each render. Without the reset a second Frame() would return
        // every knob twice and the single-match check in Only() would fail.
        this->slotApi.ResetDrawList();
        this->module->Render (panel, mouse, loop);
        return this->slotApi.GetSprites();
    }
    Sprite Only (const std::vector<Sprite>& sprites, int parameter)
    {
        const auto found = tonvexa::test::QuadsShowing (sprites, this->module->knobTextures[parameter]);
        EXPECT_EQ (found.size(), 1u) << parameter;
        // With no match an empty sprite is returned, so the failure is reported and the test goes
        // on instead of indexing an empty vector.
        return found.empty() ? Sprite {} : found[0];
    }
    // The sprite lies inside the fractional rectangle of the panel.
    void ExpectInside (const Sprite& s, float x, float y, float w, float h, const std::string& what)
    {
        const Sprite area = Sprite::At (panel, x, y, w, h);
        EXPECT_GE (s.x, area.x - 0.5f) << what;
        EXPECT_GE (s.y, area.y - 0.5f) << what;
        EXPECT_LE (s.x + s.w, area.x + area.w + 0.5f) << what;
        EXPECT_LE (s.y + s.h, area.y + area.h + 0.5f) << what;
    }
    Texture& Face (int index)
    {
        Texture& t = *this->module->knobTextures[index];
        // The face is redrawn into the module's own texture, so the old drawing goes first. The
        // returned reference shows the text of the latest call for that index.
        t.Clear();
        this->module->DrawKnob (index, &t, true); // hovered: the value text shows
        return t;
    }
};

TEST (ScriptedEffectPanels, DizaKnobsFadersAndTheirTexts)
{
    Panel<DeepExpressorModule> f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    m.SetupPanel ("Diza Ruvidarav");
    for (const char* label : { "H1", "H8", "Root", "Fifth", "Third", "b7th", "Oct" })
        EXPECT_TRUE (m.lowerPanel->FindText (label)) << label;

    // A preset chosen elsewhere shows on the panel: the stored parameters take the script's values.
    m.GetTable().setProgram (m.ScriptState(), 8); // "Clarinety"
    m.GetScript().ApplyPending();
    // The stored values are read after this render, which follows ApplyPending(). Reading them
    // earlier would not show that the panel took over the program.
    const auto sprites = f.Frame();
    // The stored value 0.8 appears as "60% LONGER" on the face below, so a face shows a scaled
    // value, not the stored number.
    EXPECT_FLOAT_EQ (f.StoredValue (0), 0.8f);
    EXPECT_FLOAT_EQ (f.StoredValue (6), 0.0f);

    // One expected knob: its parameter, the top left corner of its cell as fractions of the panel,
    // and two texts on its face.
    struct Knob
    {
        int parameter;
        float x, y;
        const char* label;
        const char* text;
    };
    // Cells are 0.25 wide and 0.22 high. Four stack in the left column from 0.11, the last
    // starting at 0.11 + 3 * 0.22 = 0.77, and three more continue that bottom row. Parameters 5 to
    // 12 are absent because they are the faders checked below.
    const Knob knobs[] = {
        { 0, 0.0f, 0.11f, "SUSTAIN", "60% LONGER" },  { 1, 0.0f, 0.33f, "ATTACK", "100% SUSTAIN" },
        { 2, 0.0f, 0.55f, "DYNAMICS", "40% COMPRESS" }, { 3, 0.0f, 0.77f, "EDGE", "0%" },
        { 4, 0.25f, 0.77f, "PLUCKTONE", "800HZ" },      { 13, 0.5f, 0.77f, "SUBS", "-90 DB" },
        { 14, 0.75f, 0.77f, "NOISEGATE", "-100DB" },
    };
    for (const auto& k : knobs)
    {
        f.ExpectInside (f.Only (sprites, k.parameter), k.x, k.y, 0.25f, 0.22f, k.label);
        Texture& face = f.Face (k.parameter);
        EXPECT_TRUE (face.FindText (k.label)) << k.label;
        EXPECT_TRUE (face.FindText (k.text)) << k.label << " " << k.text;
    }
    // Harmonic faders 1..8 in their strip, left to right, the handle by the level.
    float lastX = -1.0f;
    for (int i = 0; i < 8; ++i)
    {
        const Sprite s = f.Only (sprites, 5 + i);
        // The strip 0.27 to 0.66 is widened by 0.2 at the top and bottom to 0.07 to 0.86, pixels
        // 14 to 172 of 200, so a handle at either end of its travel still counts as inside.
        f.ExpectInside (s, 0.25f, 0.27f - 0.2f, 0.75f, 0.39f + 0.4f, "fader " + std::to_string (i));
        EXPECT_GT (s.x, lastX);
        lastX = s.x;
    }
    const Sprite full = f.Only (sprites, 5);  // harmonic 1 at 1
    const Sprite empty = f.Only (sprites, 6); // harmonic 2 at 0
    // y grows downwards, so the higher level has the smaller y.
    EXPECT_LT (full.y, empty.y);

    // Dragging the Edge knob up hands the new value to the script.
    const Sprite edge = f.Only (sprites, 3);
    MouseState mouse;
    mouse.x = (int) (edge.x + 0.5f * edge.w);
    mouse.y = (int) (edge.y + 0.5f * edge.h);
    mouse.buttonDown = 1;
    // The press lasts one frame and the drag arrives in the next, with the pointer starting at the
    // knob's centre so that the press lands on it.
    mouse.pressed = 1;
    f.Frame (mouse);
    mouse.pressed = 0;
    mouse.dragging = 1;
    // Negative is upwards. The knob starts at 0%, so a script value above 0.05 can come only from
    // this drag.
    mouse.dragY = -60;
    f.Frame (mouse);
    EXPECT_GT (m.GetScriptParameterValue (3), 0.05);
    EXPECT_FLOAT_EQ ((float) m.GetScriptParameterValue (3), f.StoredValue (3));
}

TEST (ScriptedEffectPanels, DizaMetersFollowTheShapedNote)
{
    tonvexa::test::ModuleSlotFixture<DeepExpressorModule> f;
    auto& m = f.Make();
    m.Prepare (0, 44100, 128);
    // The ten meter values start at zero, so the readings after the loop come from the audio.
    for (int index = 98; index < 108; ++index)
        EXPECT_EQ (m.GetScriptParameterValue (index), 0.0) << index;
    DedoridAudioBlock block (128);
    DedoridFrame frame;
    frame.Clear();
    auto& voice = tonvexa::test::AddTestVoice (frame, 1, 57, 50.0f);
    double phase = 0.0;
    // 40 blocks of 128 are 5120 samples; the window is complete during the 35th block, at 4480.
    for (int b = 0; b < 40; ++b) // past one 4410-sample window
    {
        MonoBuffer* mono = block.MakeMono();
        // The phase runs on across blocks, so the tone has no jumps. It holds only the 220 Hz
        // fundamental of note 57 and its second harmonic, which is why band 4 must stay below band
        // 1.
        for (int i = 0; i < 128; ++i, phase += 2.0 * 3.141592653589793 * 220.0 / 44100.0)
            mono->samples[i] = 0.4f * (float) (std::sin (phase) + 0.5 * std::sin (2.0 * phase));
        m.ProcessAudio (&block, &frame);
        // Ages the voice after the block is processed, so the first block still sees an onset.
        voice.PushValues (57.0f, 57.0f, 50.0f, 0.5f);
    }
    EXPECT_GT (m.GetScriptParameterValue (99), 0.0) << "total";
    EXPECT_GT (m.GetScriptParameterValue (100), m.GetScriptParameterValue (103)) << "band 1 over band 4";
    for (int index = 98; index < 108; ++index)
        EXPECT_LE (m.GetScriptParameterValue (index), 0.99) << index;
}

TEST (ScriptedEffectPanels, ZadiFadersShowTheGainsForTheLoudestVoice)
{
    Panel<DeepHarmonicEQModule> f;
    auto& m = f.Make();
    m.SetupPanel ("Zadi Voruredi RE");
    for (const char* label : { "H1", "H8", "Root", "b7th" })
        EXPECT_TRUE (m.lowerPanel->FindText (label)) << label;
    // The values are set on the script and not on the panel, so the stored values and handle
    // positions checked later must have travelled from script to panel during the render.
    m.SetScriptParameterValue (1, 1.0); // +24 dB
    m.SetScriptParameterValue (2, 0.0); // -24 dB
    DedoridFrame frame;
    frame.Clear();
    tonvexa::test::AddTestVoice (frame, 1, 45, 20.0f);
    // The louder voice is the second one added, so simply showing the first voice would fail the
    // test.
    tonvexa::test::AddTestVoice (frame, 2, 52, 90.0f);
    DedoridAudioBlock block (128);
    block.MakeMono();
    m.Prepare (0, 44100, 128);
    m.ProcessAudio (&block, &frame);
    m.ObserveFrame (&frame);
    EXPECT_EQ (m.GetShownVoice().note, 52) << "the loudest voice";
    const auto sprites = f.Frame();
    EXPECT_FLOAT_EQ (f.StoredValue (1), 1.0f);
    EXPECT_FLOAT_EQ (f.StoredValue (2), 0.0f);
    for (int i = 1; i <= 8; ++i)
        f.ExpectInside (f.Only (sprites, i), 0.0f, 0.27f - 0.2f, 1.0f, 0.39f + 0.4f, "fader " + std::to_string (i));
    EXPECT_LT (f.Only (sprites, 1).y, f.Only (sprites, 2).y);
    // These parameters have textures but no quad in the frame. Their faces can still be drawn
    // directly, as done for 11 below.
    for (int i : { 0, 9, 10, 11, 12 })
        EXPECT_TRUE (tonvexa::test::QuadsShowing (sprites, m.knobTextures[i]).empty()) << i;
    EXPECT_TRUE (f.Face (11).FindText ("ATTACK"));
    EXPECT_TRUE (f.Face (11).FindText ("33%"));
}

TEST (ScriptedEffectPanels, DurezodureStageBackground)
{
    // The fixture is declared first and so destroyed last, after the slot API and the module that
    // were built on it.
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 31 };
    Durezodure::DurezodureModule m (slotApi, *host.engine);
    m.SetupPanel ("Durezodure");
    int polygons = 0, ellipses = 0;
    // Nothing is rendered here, so the drawing must already be recorded by SetupPanel().
    for (const auto& r : tonvexa::test::DecodeList (m.lowerPanel->GetLayer (0)))
    {
        const std::string name = tonvexa::test::DrawOpcodeName (r.opcode);
        // Each test yields 0 or 1, so a record counts once even if its name matches both words.
        polygons += name.find ("Poly") != std::string::npos || name.find ("Triangle") != std::string::npos;
        ellipses += name.find ("Ellipse") != std::string::npos;
    }
    EXPECT_GE (polygons, 1);
    EXPECT_GE (ellipses, 1);
    EXPECT_GT (m.GetStageTexture()->GetLayer (0).Length(), 0);
    EXPECT_GT (m.GetStageTexture()->GetLayer (2).Length(), 0);
}
} // namespace scripted_effect_panel_tests
