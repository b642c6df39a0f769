// The keyboard display's settings, its mouse voice, its pitch trails and its fretboard
// geometry, driven by scripted frames, a scripted host and fake pointer records.

#include "modules/midi/KeyboardModule.h"
#include "render/ModuleStyle.h"
#include "tests/KeyboardFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace keyboard_module_tests
{
using tonvexa::test::KeyboardFixture;
using tonvexa::test::NoteScript;

// Joins the GoogleTest base with the keyboard fixture, so a test body calls Make, Block and Frame
// directly. GoogleTest builds a new object for each test, so modules and string notes set in one
// test do not reach the next.
struct Keyboard : ::testing::Test, KeyboardFixture
{
};

// The match ignores case and accepts the word anywhere in the name, but the letters must be
// adjacent: "Pian o" falls back to view 1, as does an empty name. Both the created module and the
// static function are asked, so the two cannot drift apart.
TEST_F (Keyboard, DefaultViewComesFromThePatchName)
{
    struct Case
    {
        const char* name;
        int view;
    };
    for (const Case c : { Case { "Grand Piano 2", 0 }, Case { "church ORGAN", 0 }, Case { "PiAnO", 0 }, Case { "Blues", 1 },
                          Case { "", 1 }, Case { "Pian o", 1 } })
    {
        EXPECT_EQ (Make (nullptr, c.name).GetType(), c.view) << c.name;
        EXPECT_EQ (KeyboardModule::DefaultViewFor (c.name), c.view) << c.name;
    }
}

TEST_F (Keyboard, TypeIsSavedAndLoadedClampedAndTheLogViewIsNeverRestored)
{
    struct Case
    {
        const char* lines;
        int view;
    };
    // The patch name makes 0 the default view here, so the loaded 2 and 3 must come from the saved
    // line. Values are clamped to 0 .. 3 on loading: -3 gives 0, and 4, the log view, gives 3.
    for (const Case c : { Case { "type : 2", 2 }, Case { "type : 4", 3 }, Case { "type : -3", 0 }, Case { "type : x", 0 },
                          Case { "type : 3", 3 } })
        EXPECT_EQ (Make (c.lines, "Grand Piano").GetType(), c.view) << c.lines;

    auto& k = Make ("type : 2");
    EXPECT_NE (f.SaveText().find ("type : 2"), std::string::npos) << f.SaveText();
    k.typeSelector.Set (4);
    EXPECT_NE (f.SaveText().find ("type : 4"), std::string::npos);
    // Saved as 4, read back as 3.
    EXPECT_EQ (Make ("type : 4").GetType(), 3);
}

// The lowest key is string 0's open note rounded down to a multiple of 12, so the display starts
// on a C: 40 gives 36, 23 gives 12, and 48 stays 48.
TEST_F (Keyboard, LowestKeyFollowsStringZero)
{
    struct Case
    {
        int stringNote;
        int lowest;
    };
    for (const Case c : { Case { 40, 36 }, Case { 28, 24 }, Case { 23, 12 }, Case { 48, 48 }, Case { 59, 48 } })
    {
        EXPECT_EQ (KeyboardModule::LowestKeyFor (c.stringNote), c.lowest) << c.stringNote;
        auto& k = Make();
        // The note changes after the module exists, so the module has to pick it up while running
        // the next block, not only at creation.
        f.api->SetStringNote (0, c.stringNote);
        Block();
        EXPECT_EQ (k.LowestKey(), c.lowest) << c.stringNote;
    }
}

TEST_F (Keyboard, PanelLayoutAndTheDarkerStyleThatNeverAccumulates)
{
    auto& k = Make();
    PanelLayout layout;
    k.GetPanelLayout (layout);
    EXPECT_FLOAT_EQ (layout.width, 9.0f);
    EXPECT_EQ (layout.colourWord, 0xFFF0A095u);
    EXPECT_EQ (layout.KindByte(), 255);

    // This is a reference to the player's own record, not a copy. Writing to it below shows that
    // the module derives its darker grey from the current shared value, 0.5 - 0.04 = 0.46, and the
    // old value is put back before the last check.
    ModuleStyle& shared = *f.mother->GetStyle();
    const float base = shared.backgroundGrey;
    EXPECT_NEAR (k.GetStyle().backgroundGrey, base - 0.04f, 1e-6f);
    EXPECT_NEAR (k.GetStyle().backgroundGrey, base - 0.04f, 1e-6f) << "a second call lowers nothing more";
    EXPECT_FLOAT_EQ (shared.backgroundGrey, base) << "the shared record is untouched";
    shared.backgroundGrey = 0.5f;
    EXPECT_NEAR (k.GetStyle().backgroundGrey, 0.46f, 1e-6f) << "follows a change of the shared record";
    shared.backgroundGrey = base;
    // The qualified name bypasses the keyboard's override and calls the base version, which must
    // still give the grey without the 0.04 taken off.
    EXPECT_NEAR (f.module->DedoridModule::GetStyle().backgroundGrey, base, 1e-6f);
}

TEST_F (Keyboard, MouseVoiceIsAddedAfterTheInputVoicesUntilItsRelease)
{
    auto& k = Make();
    NoteScript s;
    s.Strike (11, 40, 50.0f, 0);
    s.Strike (12, 45, 50.0f, 1);
    ASSERT_TRUE (k.QueueMouseEvent (60, 64.0f, 0.25f));
    auto* out = Block (s);
    ASSERT_EQ (out->voiceCount, 3);
    EXPECT_EQ (out->voices[0].nid, 11);
    EXPECT_EQ (out->voices[1].nid, 12);
    const auto* mouse = MouseVoice (out);
    ASSERT_NE (mouse, nullptr);
    EXPECT_EQ (mouse->note, 60);
    EXPECT_EQ (mouse->string, -1);
    EXPECT_FLOAT_EQ (mouse->pressure.Current(), 64.0f);
    // Age counts blocks from 1, so a voice added in this block has to leave it with age 1 and
    // reach 2 in the next one.
    EXPECT_EQ (mouse->age, 1) << "the modules after this one see the onset";
    // The id lies above those of the input voices, so later modules cannot confuse the mouse note
    // with a played one.
    EXPECT_GT (mouse->nid, 12);
    const int id = mouse->nid;

    s.Next();
    out = Block (s);
    ASSERT_NE (MouseVoice (out), nullptr);
    EXPECT_EQ (MouseVoice (out)->nid, id) << "the same note goes on";
    EXPECT_EQ (MouseVoice (out)->age, 2);
    EXPECT_FLOAT_EQ (MouseVoice (out)->brightness.Current(), 0.25f) << "the click's brightness";
    EXPECT_FLOAT_EQ (MouseVoice (out)->pitch.Current(), 60.0f);

    // A pressure of 0 is the release. The voice must be missing from the very next output frame,
    // which leaves just the two input voices.
    k.QueueMouseEvent (60, 0.0f, 0.0f);
    s.Next();
    out = Block (s);
    EXPECT_EQ (out->voiceCount, 2);
    EXPECT_EQ (MouseVoice (out), nullptr);
}

// Note 2 sounds, while 1 and 127 do not, and a pressure below 0 or above 10000 starts nothing. The
// mouse voice also needs a free place among eight: seven input voices leave one, eight leave none.
TEST_F (Keyboard, MouseEventsOutsideTheLimitsAndAFullFrame)
{
    struct Case
    {
        const char* name;
        int note;
        float pressure;
        int inputVoices;
        bool sounds;
    };
    for (const Case c : { Case { "plain", 60, 10.0f, 0, true }, Case { "note 127 ignored", 127, 10.0f, 0, false },
                          Case { "note 1 starts nothing", 1, 10.0f, 0, false }, Case { "note 2", 2, 10.0f, 0, true },
                          Case { "pressure above 10000", 60, 10001.0f, 0, false },
                          Case { "negative pressure", 60, -5.0f, 0, false }, Case { "seven voices", 60, 10.0f, 7, true },
                          Case { "eight voices", 60, 10.0f, 8, false } })
    {
        // A new module for each case keeps a note held by one case from sounding in the next.
        auto& k = Make();
        NoteScript s;
        for (int i = 0; i < c.inputVoices; ++i)
            s.Strike (100 + i, 40 + i, 30.0f, i % 6);
        k.QueueMouseEvent (c.note, c.pressure, 0.5f);
        auto* out = Block (s);
        EXPECT_EQ (MouseVoice (out) != nullptr, c.sounds) << c.name;
        // The count also proves that no input voice is pushed out for the mouse: seven inputs give
        // 8 voices, and eight inputs stay at 8.
        EXPECT_EQ (out->voiceCount, c.inputVoices + (c.sounds ? 1 : 0)) << c.name;
    }
}

TEST_F (Keyboard, FullQueueDropsTheNewEventAndALostReleaseStillEndsTheNote)
{
    auto& k = Make();
    k.QueueMouseEvent (60, 50.0f, 0.5f);
    // This block also empties the queue. If the first event stayed in it, only 99 of the 150
    // events below would fit instead of 100.
    ASSERT_NE (MouseVoice (Block()), nullptr);
    // Flood the queue while the audio thread is away: the first 100 stay, the rest drop.
    int taken = 0;
    for (int i = 0; i < 150; ++i)
        taken += k.QueueMouseEvent (60, 50.0f, 0.5f) ? 1 : 0;
    EXPECT_EQ (taken, MouseNoteQueue::kCapacity);
    EXPECT_EQ (k.Queue().Dropped(), 50);
    // The release is dropped too, but the held note is gone: the voice ends anyway.
    EXPECT_FALSE (k.QueueMouseEvent (60, 0.0f, 0.0f));
    // The held note is updated on the calling side even when the queue refuses the event. This is
    // what lets the audio side end a note whose release was lost.
    EXPECT_EQ (k.HeldMouseNote(), 0);
    EXPECT_EQ (MouseVoice (Block()), nullptr);
    // The 100 accepted events all carry note 60 with pressure 50. A second silent block shows that
    // none of them starts the note again.
    EXPECT_EQ (MouseVoice (Block()), nullptr);
}

TEST_F (Keyboard, PointerPressesDragsBlackKeysAndLeavingTheKeyboard)
{
    auto& k = Make (nullptr, "Piano");
    f.api->SetStringNote (0, 40);
    Block();
    Frame(); // the preview frame; sets the octaves
    // PressAt places the pointer with the current number of octaves, and kw assumes 14 white keys,
    // so the fractions below mean nothing unless this holds.
    ASSERT_EQ (k.Octaves(), 2);
    const int low = k.LowestKey();
    const float kw = 1.0f / 14.0f;

    // A white key pressed near its bottom: loud and dull.
    Frame (PressAt (2.5f * kw, 0.9f));
    Block();
    const auto* v = MouseVoice (Block());
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->note, low + 4) << "E";
    EXPECT_NEAR (v->pressure.Current(), 128.0f * 0.9f, 1.5f);
    EXPECT_NEAR (v->brightness.Current(), 0.1f, 0.02f);
    const int firstId = v->nid;

    // Dragged to the next white key: released and pressed in one frame.
    auto drag = PressAt (2.5f * kw, 0.9f);
    drag.dragging = 1;
    // The drag is an offset from the press point, which stays where it was: 2.5 + 1 = 3.5 key
    // widths, the middle of the fourth white key.
    drag.dragX = (int) (kw * Keys().w);
    Frame (drag);
    EXPECT_EQ (k.HeldMouseNote(), low + 5) << "F";
    Block();
    v = MouseVoice (Block());
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->note, low + 5);
    // A different id means the drag ended one voice and began another, rather than bending the
    // first to a new pitch.
    EXPECT_NE (v->nid, firstId);

    // Dragged off the keyboard (still inside the panel): released.
    drag.dragY = -(int) (Keys().h * 0.95f);
    drag.dragX = -(int) (Keys().x + 2.5f * kw * Keys().w) + 2;
    Frame (drag);
    EXPECT_EQ (k.HeldMouseNote(), 0);
    Block();
    EXPECT_EQ (MouseVoice (Block()), nullptr);

    // A black key near its top: quiet and bright, and never the white key under it.
    Frame (PressAt (1.0f * kw, 0.02f));
    EXPECT_EQ (k.HeldMouseNote(), low + 1);
    Block();
    v = MouseVoice (Block());
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->note, low + 1) << "C#";
    EXPECT_LT (v->pressure.Current(), 10.0f);
    EXPECT_GT (v->brightness.Current(), 0.9f);

    // The button goes up: the note ends.
    auto up = PressAt (1.0f * kw, 0.02f);
    up.buttonDown = 0;
    up.pressed = 0;
    Frame (up);
    EXPECT_EQ (k.HeldMouseNote(), 0);
    Block();
    EXPECT_EQ (MouseVoice (Block()), nullptr);

    // A press that another control consumed plays nothing.
    auto consumed = PressAt (4.5f * kw, 0.9f);
    // Without this flag the same press would land on the fifth white key, G, and hold a note.
    consumed.consumed = 1;
    Frame (consumed);
    EXPECT_EQ (k.HeldMouseNote(), 0);
}

TEST_F (Keyboard, TrailsTakeEightSlotsAndFreeThemInTheBlockTheNoteEnds)
{
    auto& k = Make();
    NoteScript s;
    // Nine onsets meet eight slots. Notes 200 to 207 take slots 0 to 7 in order, and 208 is left
    // without a trail.
    for (int i = 0; i < 9; ++i)
        s.Strike (200 + i, 40 + 2 * i, 20.0f + (float) i, i % 6);
    Block (s);
    for (int slot = 0; slot < KeyboardModule::kTrailSlots; ++slot)
    {
        EXPECT_EQ (k.Trail (slot).noteId, 200 + slot) << slot;
        EXPECT_EQ (k.Points (slot).count, 8) << slot;
    }

    // The third note ends: its slot is free in that block; the ninth voice (now eighth) is
    // no onset any more and gets no trail.
    s.Next();
    s.Release (202);
    Block (s);
    EXPECT_EQ (k.Trail (2).noteId, 0);
    EXPECT_EQ (k.Points (2).count, 0);
    EXPECT_EQ (k.Trail (0).noteId, 200);
    EXPECT_EQ (k.Trail (0).age, 2);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_NE (k.Trail (slot).noteId, 208);

    // A new note takes the first free slot, its ring filled with 200 copies of its pitch.
    s.Next();
    // Releasing 208 first leaves seven voices, so the new note is the eighth and slot 2 is the
    // only free one.
    s.Release (208);
    s.Strike (300, 70, 40.0f, 2, 70.25f);
    Block (s);
    EXPECT_EQ (k.Trail (2).noteId, 300);
    const auto& t = k.Trail (2);
    for (int back = 0; back < 200; ++back)
        EXPECT_FLOAT_EQ (t.pitch[(size_t) ((t.pitchIndex - back + KeyboardModule::kTrailLength) % KeyboardModule::kTrailLength)],
                         70.25f);
    EXPECT_FLOAT_EQ (t.level, 40.0f);
    // Trail points: x from KeyX, y inside 0.1 .. 0.8 with the jitter.
    const auto& points = k.Points (2);
    for (int p = 0; p < 8; ++p)
    {
        // The xy array alternates x and y, so point p sits at 2p and 2p + 1. With the whole ring
        // at 70.25, all eight points share one x.
        EXPECT_FLOAT_EQ (points.xy[2 * p], KeyboardModule::KeyX (70.25f, k.LowestKey(), k.Octaves()));
        EXPECT_GT (points.xy[2 * p + 1], 0.77f);
        EXPECT_LT (points.xy[2 * p + 1], 0.80f);
    }
}

TEST (KeyboardGeometry, KeyXAndTheFretPositions)
{
    struct KeyCase
    {
        float pitch;
        int low;
        int octaves;
        float x;
    };
    const float W1 = 7.0f, W2 = 14.0f;
    // A white key is one unit wide and is marked at 0.475 of its width, a black key at 0.975 of
    // the white key before it. Fractions of a semitone are interpolated: 36.5 lies between 0.475
    // and 0.975, at 0.725. A pitch outside the shown range gives 1, and so does 120 from 108 with
    // two octaves. 47.5 is halfway between B and that right edge.
    for (const KeyCase c : { KeyCase { 36.0f, 36, 1, 0.475f / W1 }, KeyCase { 37.0f, 36, 1, 0.975f / W1 },
                             KeyCase { 38.0f, 36, 1, 1.475f / W1 }, KeyCase { 41.0f, 36, 1, 3.475f / W1 },
                             KeyCase { 47.0f, 36, 1, 6.475f / W1 }, KeyCase { 36.5f, 36, 1, 0.725f / W1 },
                             KeyCase { 48.0f, 36, 1, 1.0f }, KeyCase { 35.0f, 36, 1, 1.0f },
                             KeyCase { 48.0f, 36, 2, 7.475f / W2 }, KeyCase { 120.0f, 108, 2, 1.0f },
                             KeyCase { 47.5f, 36, 1, 6.475f / W1 + 0.5f * (1.0f - 6.475f / W1) } })
        EXPECT_NEAR (KeyboardModule::KeyX (c.pitch, c.low, c.octaves), c.x, 1e-5f) << c.pitch << " from " << c.low;

    // The expected wire curve, written out separately from the module. Gaps shrink up the neck:
    // wire 0 is at about 0.042 and wire 12 at about 0.917. A finger position is the middle between
    // two wires, so fret 3 uses wires 2 and 3, while the open string has the fixed place 0.04.
    auto P = [] (float f) { return 1.7f * (1.0f - std::exp (-(f + 0.4f) / 16.0f)); };
    EXPECT_FLOAT_EQ (KeyboardModule::FretWire (-1), -0.01f);
    EXPECT_NEAR (KeyboardModule::FretWire (0), P (0.0f), 1e-6f);
    EXPECT_NEAR (KeyboardModule::FretWire (12), P (12.0f), 1e-6f);
    EXPECT_FLOAT_EQ (KeyboardModule::FretPosition (0), 0.04f);
    EXPECT_NEAR (KeyboardModule::FretPosition (3), (P (2.0f) + P (3.0f)) / 2.0f, 1e-6f);
}

TEST_F (Keyboard, StringLinesBendAndFretTheDots)
{
    auto& k = Make ("type : 2");
    const int standard[6] { 40, 45, 50, 55, 59, 64 };
    // Frets are counted from the open strings, so the tuning must be in place before the block:
    // note 48 on string 1 is 48 - 45 = fret 3.
    for (int s = 0; s < 6; ++s)
        f.api->SetStringNote (s, standard[s]);
    NoteScript s;
    // String 1 (A), fret 3 (C 48), bent down by 0.7.
    s.Strike (1, 48, 80.0f, 1, 48.0f - 0.7f);
    // String 4 (B), open, light.
    s.Strike (2, 59, 1.0f, 4);
    Block (s);
    const auto& bent = k.String (1);
    // The sounding pitch decides the fret, not the struck note. 47.3 is nearest to 47, so the dot
    // goes to fret 2 and the remaining 0.3 is the bend.
    EXPECT_NEAR (bent.dotX, KeyboardModule::FretPosition (2), 1e-6f) << "drawn in the middle of fret 2";
    EXPECT_NEAR (bent.bend, 0.3f, 1e-5f);
    // String 1 rests at 0.1 + 0.16 = 0.26, and a bend moves the dot by a tenth of its size, here
    // 0.03. The middle point follows the dot, while points[5], the y of the end point, stays at
    // rest height.
    EXPECT_NEAR (bent.dotY, 0.1f + 0.16f + 0.03f, 1e-5f);
    EXPECT_NEAR (bent.points[3], 0.29f, 1e-5f);
    EXPECT_FLOAT_EQ (bent.points[5], 0.26f);
    EXPECT_NEAR (bent.thickness, 0.01f + 80.0f / 400.0f, 1e-6f);
    EXPECT_FLOAT_EQ (k.String (4).dotX, 0.04f);
    // Thickness is 0.01 plus pressure / 400, so pressure 1 gives 0.0125. A string without a voice
    // has thickness 0 and its middle point at x 0.5.
    EXPECT_FLOAT_EQ (k.String (4).thickness, 0.0125f);
    EXPECT_FLOAT_EQ (k.String (0).thickness, 0.0f) << "no voice: straight";
    EXPECT_FLOAT_EQ (k.String (0).points[2], 0.5f);

    // A note far up the neck runs off the end: the middle point stops at 1.
    NoteScript high;
    high.Strike (3, 45 + 24, 50.0f, 1, 45.0f + 24.0f + 0.2f);
    Block (high);
    const auto& off = k.String (1);
    const float x = KeyboardModule::FretPosition (24);
    ASSERT_GT (x, 1.0f);
    EXPECT_FLOAT_EQ (off.points[2], 1.0f);
    // Fret 24 lies at about x = 1.318, past the end of the drawn string. The middle point is held
    // at 1 and raised by the excess times 0.02: 0.26 + 0.02 + 0.318 * 0.02 is about 0.286. The end
    // point takes the same height.
    EXPECT_NEAR (off.points[3], 0.26f + 0.02f + (x - 1.0f) * 0.02f, 1e-5f);
    EXPECT_FLOAT_EQ (off.points[5], off.points[3]);
}

TEST_F (Keyboard, StringOrKeyChangesAskForARedraw)
{
    auto& k = Make ("type : 3");
    Frame();
    // Drawing a frame clears the request. Without this starting point, the checks after each
    // change could pass on a request left from setup.
    EXPECT_FALSE (k.RedrawPending());
    f.api->SetStringNote (0, 38);
    Block();
    EXPECT_TRUE (k.RedrawPending()) << "drop D";
    Frame();
    EXPECT_FALSE (k.RedrawPending());
    EXPECT_EQ (k.Tuning().OpenNote (0), 38);
    k.ChordName().keySelector.Set (7);
    Block();
    EXPECT_TRUE (k.RedrawPending()) << "a new key";
}

TEST_F (Keyboard, ChoosingTheLogViewSwitchesVerboseLoggingOnAndOtherViewsOff)
{
    auto& k = Make();
    // Reading removes the bytes, so a call returns just the text logged since the previous one.
    // The loop ends when ReadLogByte answers false.
    auto drain = [this] {
        std::string text;
        char c = 0;
        while (f.mother->ReadLogByte (&c))
            text += c;
        return text;
    };
    drain();
    k.typeSelector.Set (4);
    // A line logged with false as its second argument gets through only while verbose logging is
    // on, so finding or missing it shows the state the view selector left behind.
    f.mother->Log ("quiet line", false);
    EXPECT_NE (drain().find ("quiet line"), std::string::npos);
    k.typeSelector.Set (2);
    f.mother->Log ("hidden line", false);
    EXPECT_EQ (drain().find ("hidden line"), std::string::npos);
    EXPECT_EQ (k.typeSelector.GetItemText (4), "LOG TROUBLE");
    EXPECT_EQ (k.typeSelector.GetItemText (1), "SEEBOARD");
}
} // namespace keyboard_module_tests
