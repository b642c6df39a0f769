// The chord name display: naming by cost with the first-listed tie, clearing after an empty
// frame, the key selector's texts and hover text, and a chord texture redrawn only when its
// text changes.

#include "modules/midi/ChordNameModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chord_name_module_tests
{
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

NoteScript Chord (const std::vector<float>& pitches)
{
    NoteScript s;
    int id = 1;
    for (float p : pitches)
        s.Strike (id++, (int) (p + 0.5f), 40.0f, -1, p);
    return s;
}

struct ChordName : ::testing::Test
{
    MidiEffectFixture f;
    ChordNameModule& Make() { return f.Make<ChordNameModule> (nullptr); }
};

TEST_F (ChordName, NamesTheCheapestCandidate)
{
    struct Case
    {
        const char* name;
        int key; // counted from A
        std::vector<float> pitches;
        const char* text;
    };
    const std::vector<Case> cases {
        { "C E G in C", 3, { 60.0f, 64.0f, 67.0f }, "C" },
        { "slightly sharp pitches round to the notes", 3, { 60.3f, 63.8f, 67.4f }, "C" },
        { "C E G B", 3, { 48.0f, 64.0f, 67.0f, 71.0f }, "Cmaj7" },
        { "A C E in A", 0, { 57.0f, 60.0f, 64.0f }, "Am" },
        // C6 and Am7 are both exact; in E both roots cost 0.4 and A (root 0) is listed first.
        { "tie: first listed", 7, { 57.0f, 60.0f, 64.0f, 67.0f }, "Am7" },
        // In C the C root costs nothing: C6 wins.
        { "same notes in C", 3, { 57.0f, 60.0f, 64.0f, 67.0f }, "C6" },
        { "a lone note", 3, { 62.0f }, "D" },
    };
    for (const auto& c : cases)
    {
        auto& m = Make();
        m.keySelector.Set (c.key);
        m.Analyse (Chord (c.pitches).frame);
        EXPECT_EQ (m.ChordText(), c.text) << c.name;
    }
}

TEST_F (ChordName, EmptyFrameClearsTheNameAndTheTextureIsRedrawnOnlyOnAChange)
{
    auto& m = Make();
    const Sprite area = Sprite::FromSize (400, 100);
    m.Analyse (Chord ({ 60.0f, 64.0f, 67.0f }).frame);
    m.DrawOverlay (area, {});
    const int afterFirst = m.ChordRedraws();
    EXPECT_TRUE (m.ChordTexture()->FindText ("C"));
    m.DrawOverlay (area, {});
    m.Analyse (Chord ({ 48.0f, 64.0f, 67.0f }).frame); // the same chord, other voicing
    m.DrawOverlay (area, {});
    EXPECT_EQ (m.ChordRedraws(), afterFirst) << "same text, no redraw";

    NoteScript empty;
    m.Analyse (empty.frame);
    EXPECT_EQ (m.ChordRoot(), -1);
    m.DrawOverlay (area, {});
    EXPECT_EQ (m.ChordRedraws(), afterFirst + 1);
    EXPECT_FALSE (m.ChordTexture()->FindText ("C"));
}

TEST_F (ChordName, KeySelectorTextsHoverTextAndLayout)
{
    auto& m = Make();
    EXPECT_EQ (m.Key(), 3);
    EXPECT_EQ (m.keySelector.Get(), 3);
    const std::vector<std::string> expected { "A Major", "Bb Major", "B Major", "C Major", "C# Major", "D Major",
                                              "Eb Major", "E Major", "F Major", "F# Major", "G Major", "Ab Major" };
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (m.keySelector.GetItemText (k), expected[(size_t) k]);
    m.keySelector.Set (1);
    EXPECT_EQ (m.Key(), 1);

    // Wide: selector on the left half, chord on the right; the pointer over the selector.
    f.api->SetHover (0, -1);
    f.mother->SetHintText ("", 0);
    const Sprite area = Sprite::FromSize (400, 100);
    MouseState over;
    over.x = 100;
    over.y = 50;
    f.api->ResetDrawList();
    m.DrawOverlay (area, over);
    EXPECT_EQ (f.mother->GetHintText(), ChordNameModule::kKeyHint);
    EXPECT_STREQ (ChordNameModule::kKeyHint, "Select they key you play in, for naming chords accordingly.");
    bool chordOnTheRight = false;
    for (const auto& s : f.api->GetSprites())
        if (s.texture == m.ChordTexture())
            chordOnTheRight = s.x >= 200.0f && s.w <= 180.0f + 0.5f;
    EXPECT_TRUE (chordOnTheRight);

    PanelLayout layout;
    m.GetPanelLayout (layout);
    EXPECT_FLOAT_EQ (layout.width, 0.0f);
    EXPECT_EQ (layout.KindByte(), 255);
}
} // namespace chord_name_module_tests
