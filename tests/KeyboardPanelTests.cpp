// The keyboard display's panel, headless: the sprites each view places, read from the
// recorded draw list.

#include "modules/midi/KeyboardModule.h"
#include "render/Texture.h"
#include "tests/KeyboardFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace keyboard_panel_tests
{
using tonvexa::test::KeyboardFixture;
using tonvexa::test::NoteScript;

struct KeyboardPanel : ::testing::Test, KeyboardFixture
{
    std::vector<Sprite> With (Texture* texture)
    {
        std::vector<Sprite> found;
        for (const auto& s : f.api->GetSprites())
            if (texture != nullptr && s.texture == texture)
                found.push_back (s);
        return found;
    }
    void Strings()
    {
        const int standard[6] { 40, 45, 50, 55, 59, 64 };
        for (int s = 0; s < 6; ++s)
            f.api->SetStringNote (s, standard[s]);
    }
};

TEST_F (KeyboardPanel, EveryTextureFitsTheModulesBudget)
{
    auto& k = Make();
    const auto& t = k.GetTextures();
    for (Texture* each : { t.background, t.octaveBand, t.whiteKey, t.litWhiteKey, t.blackKey, t.litBlackKey, t.marker, t.dot,
                           t.fretboard, t.selector, t.discs.back() })
        EXPECT_NE (each, nullptr);
    EXPECT_NE (k.Log().Glyph (LogModule::kGlyphCount - 1), nullptr);
    EXPECT_NE (k.ChordName().SelectorTexture(), nullptr);
}

TEST_F (KeyboardPanel, LitKeysAtTheirPlacesAndOneOctaveFolds)
{
    auto& k = Make (nullptr, "Piano");
    Strings();
    NoteScript s;
    s.Strike (1, 43, 50.0f, 0); // G above C 36
    Block (s);
    Frame();       // preview frame
    Frame();
    ASSERT_EQ (k.Octaves(), 2);
    const Sprite keys = Keys();
    const auto lit = With (k.GetTextures().litWhiteKey);
    ASSERT_EQ (lit.size(), 1u);
    EXPECT_NEAR (lit[0].x, keys.x + 4.0f / 14.0f * keys.w, 0.5f) << "the fifth white key";
    EXPECT_NEAR (lit[0].w, keys.w / 14.0f, 0.5f);
    EXPECT_EQ (With (k.GetTextures().whiteKey).size(), 13u);
    EXPECT_EQ (With (k.GetTextures().blackKey).size(), 10u);

    // A narrow panel shows one octave: a note 14 above the lowest key lights D.
    panel = Sprite::FromSize (400, 200); // column 160, display 240: aspect 1.2, one octave
    NoteScript high;
    high.Strike (2, 36 + 14, 50.0f, 0);
    Block (high);
    Frame(); // the new shape: one octave from the next frame on
    Frame();
    ASSERT_EQ (k.Octaves(), 1);
    Sprite area = panel;
    area.w = 240.0f;
    const Sprite one = area.FitAspect (1.65f);
    const auto folded = With (k.GetTextures().litWhiteKey);
    ASSERT_EQ (folded.size(), 1u);
    EXPECT_NEAR (folded[0].x, one.x + 1.0f / 7.0f * one.w, 0.5f);
}

TEST_F (KeyboardPanel, TrailsAreEightPointLinesMoreOpaqueTheLouderAndParameterOneFollowsThePitch)
{
    auto& k = Make (nullptr, "Piano");
    Strings();
    NoteScript s;
    s.Strike (1, 60, 50.0f, 0); // level 50: alpha 375 limited to 255
    s.Strike (2, 64, 5.0f, 1);  // level 5: alpha 3.75 raised to 60
    Block (s);
    s.Next();
    Block (s);
    ASSERT_NEAR (f.Stored()[1].StoredValue(), 0.5f, 1e-6f);
    Frame();
    ASSERT_EQ (k.Octaves(), 2);
    // Mean pitch 62 over C 36 and two octaves: t = 26 / 24, limited to 1 after smoothing.
    EXPECT_NEAR (f.Stored()[1].StoredValue(), 0.96f * 0.5f + 0.04f * (26.0f / 24.0f), 1e-5f);

    std::vector<int> alphas;
    for (const auto& sprite : f.api->GetSprites())
        if (sprite.kind == Sprite::lineStripXY)
        {
            EXPECT_EQ (sprite.Lines().count, 8);
            alphas.push_back (sprite.colour.a);
        }
    EXPECT_EQ (alphas, (std::vector<int> { 255, 60 }));

    // A linked parameter 1 is left alone.
    f.Stored()[1].Init (ModulationNode::Link);
    const float before = f.Stored()[1].StoredValue();
    Frame();
    EXPECT_FLOAT_EQ (f.Stored()[1].StoredValue(), before);
}

TEST_F (KeyboardPanel, ANarrowDisplayAreaShowsNoKeysButTheSelectorWorks)
{
    auto& k = Make (nullptr, "Piano");
    panel = Sprite::FromSize (260, 200); // column 160, display 100
    Frame();
    EXPECT_TRUE (With (k.GetTextures().whiteKey).empty());
    EXPECT_TRUE (With (k.GetTextures().fretboard).empty());
    ASSERT_EQ (With (k.GetTextures().selector).size(), 1u);
    EXPECT_GE (With (k.GetTextures().selector)[0].x, 100.0f);
}

TEST_F (KeyboardPanel, SeeboardBandsAndMarkers)
{
    auto& k = Make ("type : 1");
    Strings();
    NoteScript s;
    s.Strike (1, 37, 50.0f, 0); // C#: marker at 0.5 + 0.1 of a white key
    Block (s);
    Frame();
    Frame();
    EXPECT_EQ (With (k.GetTextures().octaveBand).size(), (size_t) k.Octaves());
    const auto markers = With (k.GetTextures().marker);
    ASSERT_EQ (markers.size(), 1u);
    const Sprite keys = Keys();
    const float fw = keys.w / (7.0f * (float) k.Octaves());
    EXPECT_NEAR (markers[0].x + markers[0].w * 0.5f, keys.x + (0.5f + 0.1f + 0.4f) * fw, 0.5f);
    EXPECT_NEAR (markers[0].w, 0.4f * fw, 0.5f);
    EXPECT_NEAR (markers[0].h, 0.9f * keys.h, 0.5f);
}

TEST_F (KeyboardPanel, FretboardDotsAndTheHexHint)
{
    auto& k = Make ("type : 2");
    Strings();
    NoteScript s;
    s.Strike (1, 48, 80.0f, 1, 48.0f - 0.7f); // string A, fret 3 bent down: mid-fret 2
    Block (s);
    f.mother->SetInstrumentKind (3);
    f.api->SetHover (0, -1);
    f.mother->SetHintText ("", 0);
    MouseState over;
    over.x = 300;
    over.y = 100;
    Frame (over);
    EXPECT_EQ (f.mother->GetHintText(), KeyboardModule::kHexHint);

    const auto dots = With (k.GetTextures().dot);
    ASSERT_EQ (dots.size(), 1u);
    const float size = 0.15f * 200.0f; // 0.15 of the area, fitted square: the height decides
    EXPECT_NEAR (dots[0].x + dots[0].w * 0.5f, KeyboardModule::FretPosition (2) * 740.0f, 0.5f);
    EXPECT_NEAR (dots[0].y + dots[0].h * 0.5f, (1.0f - (0.26f + 0.03f)) * 200.0f, 0.5f);
    EXPECT_NEAR (dots[0].h, size, 0.5f);
    // Six string lines: the played one with its pressure's thickness.
    int lines = 0;
    for (const auto& sprite : f.api->GetSprites())
        lines += sprite.kind == Sprite::lineStripXY ? 1 : 0;
    EXPECT_EQ (lines, 6);

    f.mother->SetInstrumentKind (KeyboardModule::kHexTrackerKind);
    f.mother->SetHintText ("", 0);
    Frame (over);
    EXPECT_EQ (f.mother->GetHintText(), "");
}

TEST_F (KeyboardPanel, ScalesViewNamesTheScaleAndShowsTheChordPart)
{
    auto& k = Make ("type : 3");
    Strings();
    Block();
    Frame();
    // Key C: the fretboard carries the names of the C major scale, no sharps.
    EXPECT_TRUE (k.GetTextures().fretboard->FindText ("C"));
    EXPECT_TRUE (k.GetTextures().fretboard->FindText ("G"));
    EXPECT_FALSE (k.GetTextures().fretboard->FindText ("C#"));
    EXPECT_TRUE (k.GetTextures().discs[0]->FindText ("C"));
    EXPECT_FALSE (k.GetTextures().discs[1]->FindText ("C#"));
    EXPECT_EQ (With (k.ChordName().SelectorTexture()).size(), 1u);
    EXPECT_EQ (With (k.ChordName().ChordTexture()).size(), 1u);

    // A played C on string A (fret 3) gets its name disc.
    NoteScript s;
    s.Strike (1, 48, 60.0f, 1);
    s.Strike (2, 52, 60.0f, 2);
    s.Strike (3, 55, 60.0f, 3);
    Block (s);
    Frame();
    EXPECT_EQ (With (k.GetTextures().discs[0]).size(), 1u);
    EXPECT_EQ (k.ChordName().ChordText(), "C");
    EXPECT_TRUE (k.ChordName().ChordTexture()->FindText ("C"));

    // Another key redraws the scale: F has a B flat.
    k.ChordName().keySelector.Set (8); // F, counted from A
    Block();
    Frame();
    EXPECT_TRUE (k.GetTextures().fretboard->FindText ("Bb"));
}

TEST_F (KeyboardPanel, LogViewDrawsTheLogOverThePanel)
{
    auto& k = Make();
    k.typeSelector.Set (4);
    Frame();
    int glyphs = 0;
    for (int g = 0; g < LogModule::kGlyphCount; ++g)
        glyphs += (int) With (k.Log().Glyph (g)).size();
    EXPECT_GT (glyphs, 20);
    EXPECT_EQ (With (k.Log().Background()).size(), 1u);
}
} // namespace keyboard_panel_tests
