/*
 * Plays notes into a CodeModule block by block and checks which voices come out, how loud they are
 * and when they leave. A fixture holds the module, the input frame and the stored parameters: a
 * test calls Make first, then changes notes or parameters, and each Block call runs the module
 * once on the input frame. Parameter changes are published before the next block. The later tests
 * cover saved and loaded settings, the release text, and drawing with mouse and key input on the
 * panel.
 */
#include <gtest/gtest.h>

#include "framework/LoadData.h"
#include "hosting/CodeModule.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/SlotFixture.h"
#include "tests/TestRenderLoop.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// "Code": the hold-and-release stage over blocks, its settings and knob text, and the skin
// editor on the panel.
namespace code_module_tests
{
using tonvexa::test::TestRenderLoop;

// Length of one block in milliseconds, about 2.667, matching the 48000 and 128 that Make passes to
// Prepare.
constexpr float kBlockMs = 128.0f / 48000.0f * 1000.0f;

// Call Make before Set or Block, since Block uses the module without checking that there is one.
struct Fixture : tonvexa::test::SlotFixture
{
    static constexpr int kSlot = 8;
    std::unique_ptr<CodeModule> module;
    DedoridFrame in;

    Fixture() : SlotFixture (kSlot) { in.Clear(); }
    // Ends the module in the destructor body, while the input frame and the base class are still
    // alive. Left to member order, the input frame would go first, being declared after the
    // module.
    ~Fixture() { module.reset(); }

    // Without lines the module is built from empty load data and so shows its defaults. The new
    // module replaces the one held before.
    CodeModule& Make (const char* lines = nullptr)
    {
        LoadData data;
        if (lines != nullptr)
            data.settings = Settings (lines);
        module = std::make_unique<CodeModule> (*api, data);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    ParameterBlock& Stored() { return SlotFixture::Stored (kSlot); }
    // Changing the stored value is only half of it: the Publish call has to follow, so tests go
    // through here instead of writing to Stored themselves.
    void Set (int parameter, float value)
    {
        Stored()[parameter].StoreValue (value);
        Publish();
    }

    // Input notes: a new one starts with age 1; held ones age by one per block.
    void Press (int nid, int note, float strike, int string = 0)
    {
        auto& v = in.voices[in.voiceCount++];
        v.Start (nid, note, (float) note, strike, 0.5f, 0, string);
    }
    // Stops at the first match, as the removal changes the list being walked. An id that isn't
    // there leaves the frame unchanged.
    void Lift (int nid)
    {
        for (int i = 0; i < in.voiceCount; ++i)
            if (in.voices[i].nid == nid)
            {
                in.RemoveVoiceAt (i);
                return;
            }
    }
    // The notes age after the module has run, so a freshly pressed note is seen as new for exactly
    // one block. Pitch and pressure are pushed on unchanged, which keeps a held note steady. The
    // result is a reference to the module's frame, so look at it before running another block.
    const DedoridFrame& Block (float blockMs = kBlockMs)
    {
        in.blockMs = blockMs;
        const DedoridFrame& out = *module->Process (&in);
        for (int i = 0; i < in.voiceCount; ++i)
            in.voices[i].PushValues (0.0f, in.voices[i].pitch.Current(), in.voices[i].pressure.Current(), 0.5f);
        return out;
    }
    static bool Has (const DedoridFrame& f, int nid) { return f.FindVoice (nid) != nullptr; }
};

TEST (CodeModule, SwitchOffEndedNotesLeaveAtOnce)
{
    for (int kind : { CodeModule::PianoType, CodeModule::HoldChord })
    {
        Fixture f;
        auto& m = f.Make();
        m.SetKind (kind);
        f.Press (1, 60, 100.0f);
        EXPECT_TRUE (Fixture::Has (f.Block(), 1)) << kind;
        // The level is the strike over 127, here 100 / 127 or about 0.787, and it drops to 0 with
        // the note.
        EXPECT_NEAR (m.Level(), 100.0f / 127.0f, 1e-6f);
        f.Lift (1);
        EXPECT_FALSE (Fixture::Has (f.Block(), 1)) << kind;
        EXPECT_EQ (m.Level(), 0.0f);
    }
}

// "PIANO-TYPE": a released note falls 60 dB in 10000 x release^2 ms.
TEST (CodeModule, PianoTypeFadesOverTheReleaseTime)
{
    struct Case
    {
        float release, strike;
        int blocks; // blocks until the note leaves
    };
    // The constant is ln(0.001), a fall of 60 dB, so decay is the factor for one block. The count
    // is the number of blocks until the strike has fallen to 1. A strike of 1000 needs the full 60
    // dB: 4900 ms / 2.667 ms = 1837.5, so 1838 blocks. A strike of 100 needs two thirds of that
    // time, which at release 0.3 is 600 of 900 ms, or about 225 blocks.
    const auto expectedBlocks = [] (float release, float strike) {
        const double decay = std::exp (-6.907755278982137 * kBlockMs / (10000.0 * release * release));
        return (int) std::ceil (std::log (1.0 / strike) / std::log (decay));
    };
    const Case cases[] = {
        { 0.7f, 1000.0f, expectedBlocks (0.7f, 1000.0f) }, // 60 dB over 4.9 s: 1838 blocks
        { 0.3f, 100.0f, expectedBlocks (0.3f, 100.0f) },
        { 0.0f, 100.0f, 1 },                               // release 0: at once
    };
    EXPECT_NEAR (expectedBlocks (0.7f, 1000.0f), 4900.0 / kBlockMs, 1.0);
    for (const auto& c : cases)
    {
        Fixture f;
        auto& m = f.Make();
        m.SetKind (CodeModule::PianoType);
        f.Set (CodeModule::kSwitchParameter, 1.0f);
        f.Set (CodeModule::kReleaseParameter, c.release);
        f.Press (1, 60, c.strike);
        // The note has to be heard once before it is lifted, or there would be nothing to fade.
        f.Block();
        f.Lift (1);
        int blocks = 0;
        // Counts the blocks that still carry the note, hence the + 1 below for the block in which
        // it is gone. The limit of 5000 ends the loop if the note never leaves.
        while (Fixture::Has (f.Block(), 1) && blocks < 5000)
            ++blocks;
        EXPECT_NEAR (blocks + 1, c.blocks, 1) << c.release;
    }
}

TEST (CodeModule, HoldChordHoldsAndLetsNoNewNoteIn)
{
    Fixture f;
    auto& m = f.Make();
    ASSERT_EQ (m.GetKind(), CodeModule::HoldChord);
    f.Press (1, 60, 90.0f);
    f.Block();
    // The switch goes on while the note is still down, and only then is the note lifted, so that
    // there is something to hold.
    f.Set (CodeModule::kSwitchParameter, 1.0f);
    f.Lift (1);
    // 500 blocks are about 1.3 seconds, long enough for a fade to show in the pressure check that
    // follows.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE (Fixture::Has (f.Block(), 1)) << i;
    EXPECT_NEAR (m.Output().FindVoice (1)->pressure.Current(), 90.0f, 1e-3f);
    f.Press (2, 64, 80.0f);
    EXPECT_FALSE (Fixture::Has (f.Block(), 2));
    // Note 2 is still down in the input here, but it has aged since it was pressed. Letting go of
    // the hold drops note 1 and doesn't bring note 2 in late.
    f.Set (CodeModule::kSwitchParameter, 0.0f);
    const auto& out = f.Block();
    EXPECT_FALSE (Fixture::Has (out, 2)) << "a note that started while holding never enters";
    EXPECT_FALSE (Fixture::Has (out, 1));
    f.Press (3, 67, 80.0f);
    EXPECT_TRUE (Fixture::Has (f.Block(), 3));
    // A block of no length keeps the fade factor at 1: no NaN pressures.
    EXPECT_EQ (CodeModule::DecayFactor (0.0f, 0.7f), 1.0f);
    // Release 0 wins over a block of no length: the factor is 0, not 1.
    EXPECT_EQ (CodeModule::DecayFactor (0.0f, 0.0f), 0.0f);
}

TEST (CodeModule, NinthNotePushesOutTheWeakestAndLimitsApply)
{
    Fixture f;
    f.Make();
    // Id 13 gets strike 20, the others 80 to 87. The ninth note, at 60, is weaker than all but
    // that one, and id 10 came first, so the loss of 13 shows that strength decides and not age.
    for (int i = 0; i < 8; ++i)
        f.Press (10 + i, 50 + i, i == 3 ? 20.0f : 80.0f + (float) i);
    EXPECT_EQ (f.Block().voiceCount, 8);
    f.Press (30, 70, 60.0f);
    const auto& out = f.Block();
    EXPECT_EQ (out.voiceCount, 8);
    EXPECT_FALSE (Fixture::Has (out, 13));
    EXPECT_TRUE (Fixture::Has (out, 30));

    struct Limit
    {
        int note;
        float strike;
        int string;
        bool enters;
    };
    // Each limit is tried on both sides where it matters: notes enter from 2 up to 127, strikes
    // above 0 up to 10000, strings from -1 to 5.
    const Limit limits[] = {
        { 0, 50.0f, 0, false },    { 1, 50.0f, 0, false },     { 2, 50.0f, 0, true },     { 127, 50.0f, 0, true },
        { 60, 0.0f, 0, false },    { 60, 10000.0f, 0, true },  { 60, 10001.0f, 0, false }, { 60, 50.0f, -1, true },
        { 60, 50.0f, -2, false },  { 60, 50.0f, 5, true },     { 60, 50.0f, 6, false },
    };
    for (const auto& l : limits)
    {
        Fixture g;
        g.Make();
        g.Press (1, l.note, l.strike, l.string);
        EXPECT_EQ (Fixture::Has (g.Block(), 1), l.enters) << l.note << " " << l.strike << " " << l.string;
    }
}

TEST (CodeModule, SettingsAndReleaseText)
{
    Fixture f;
    auto& m = f.Make();
    ByteBuffer out;
    m.Save (out);
    EXPECT_EQ (Fixture::WithoutPadding (out.ToIndentedString()), "kind : 1\nrelease : 0.70\nswitch : 0.00\n");

    struct Case
    {
        const char* lines;
        int kind;
        float release, on;
    };
    // A kind out of range falls back to 1 and a missing release to 0.7. Names are matched by case,
    // so "Kind" is passed over, whereas a release that is no number is read as 0 and not as the
    // default.
    for (const auto& c : { Case { "kind : 0\nrelease : 0.25\nswitch : 1", 0, 0.25f, 1.0f },
                           Case { "kind : 3", 1, 0.7f, 0.0f }, Case { "Kind : 0\nrelease : abc", 1, 0.0f, 0.0f } })
    {
        Fixture g;
        auto& loaded = g.Make (c.lines);
        EXPECT_EQ (loaded.GetKind(), c.kind) << c.lines;
        EXPECT_FLOAT_EQ (g.Stored()[CodeModule::kReleaseParameter].levelA, c.release) << c.lines;
        EXPECT_FLOAT_EQ (g.Stored()[CodeModule::kSwitchParameter].levelA, c.on) << c.lines;
    }

    struct Text
    {
        float release;
        const char* text;
    };
    // The time is 10 x release^2 seconds. 0.33 gives 1.089 and reads "1.0s", so the tenths are cut
    // off and not rounded up.
    for (const auto& t : { Text { 0.7f, "4.9s" }, Text { 0.0f, "0.0s" }, Text { 1.0f, "10.0s" }, Text { 0.5f, "2.5s" },
                           Text { 0.33f, "1.0s" }, Text { 0.9f, "8.1s" } })
        EXPECT_EQ (CodeModule::ReleaseText (t.release), t.text) << t.release;
}

// The skin from the data folder on the panel: keys only while the pointer is over the editor,
// the "SAVE" click generating the text; without a skin an empty editor.
TEST (CodeModule, PanelEditorWithASkinFile)
{
    const std::string path = std::string (CodeModule::kSkinFolder) + "/" + CodeModule::kSkinPath;
    ASSERT_EQ (writeAppDataTextFile (path, "Skin :\n{\n   a : 1\n   b :\n   {\n      c : 2\n      d : 3\n   }\n}\n", true), "");
    Fixture f;
    auto& m = f.Make();
    // Make has already read the skin. Deleting the file now lets the second fixture below start
    // without one.
    appDataFile (path).deleteFile();
    ASSERT_NE (m.Editor().Root(), nullptr);

    TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 600);
    const Sprite area = CodeModule::EditorArea (panel);
    KeyState keys;
    keys.Add ({ SkinEditor::kDown, 0, 0 });
    keys.Add ({ SkinEditor::kRight, 0, 0 });
    MouseState outside;
    outside.x = 5, outside.y = 2;
    m.Render (panel, outside, keys, loop);
    EXPECT_EQ (m.Editor().cursorRow, 0) << "keys pass by while the pointer is elsewhere";
    EXPECT_FALSE (keys.IsTypingClaimed());
    EXPECT_EQ (keys[0].consumed, 0);
    MouseState over;
    over.x = (int) (area.x + area.w / 2), over.y = (int) (area.y + area.h / 3);
    // Empties the draw list, so that the cell count below sees the sprites of the next render
    // only.
    f.api->ResetDrawList();
    m.Render (panel, over, keys, loop);
    EXPECT_TRUE (keys.IsTypingClaimed()) << "the editor's keys are its own: no patch steps, no toggles";
    EXPECT_EQ (keys[0].consumed, 1);
    EXPECT_EQ (m.Editor().cursorRow, 1);
    EXPECT_EQ (m.Editor().cursorColumn, 1);
    EXPECT_EQ (m.Editor().selected, m.Editor().Root()->Child (0));
    // Glyph cells: "Skin", "a : ", "1", "b", "c : ", "2", "d : ", "3" = 20 characters.
    const float cellH = area.ScaleCentred (0.95f).h / 30.0f;
    // Glyph cells are picked out by size alone: a thirtieth of the scaled area high and 0.35 of
    // that wide.
    int cells = 0;
    for (const auto& s : f.api->GetSprites())
        cells += std::fabs (s.h - cellH) < 1e-3f && std::fabs (s.w - 0.35f * cellH) < 1e-3f ? 1 : 0;
    EXPECT_EQ (cells, 20);

    const Sprite save = CodeModule::SaveButton (panel);
    MouseState click;
    click.x = (int) (save.x + save.w / 2), click.y = (int) (save.y + save.h / 2), click.clicked = 1;
    m.Render (panel, click, KeyState {}, loop);
    ASSERT_EQ (m.Generated().size(), 3u);
    // The text for node b pushes the value of each child in turn and returns the moved stack
    // pointer.
    EXPECT_EQ (m.Generated()[2], "O* b(O* stack) {\n    *stack++ = 2;\n    *stack++ = 3;\n    return stack;\n}");

    Fixture g;
    auto& bare = g.Make();
    EXPECT_EQ (bare.Editor().Root(), nullptr);
    // Gets the same click that made the text above, so the empty result is due to the missing
    // skin.
    bare.Render (panel, click, keys, loop);
    EXPECT_TRUE (bare.Generated().empty());
    g.Press (1, 60, 90.0f);
    EXPECT_TRUE (Fixture::Has (g.Block(), 1)) << "the hold stage works without a skin";
}
} // namespace code_module_tests
