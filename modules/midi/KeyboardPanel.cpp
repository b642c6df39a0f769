// The drawing side of the keyboard display (GL thread, under the slot's lock): the static
// textures, the five views and the piano keys that turn pointer presses into mouse notes.

#include "modules/midi/KeyboardModule.h"

#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace keyboard_panel_detail
{
// Semitones above C of the white keys C D E F G A B.
constexpr int kWhiteSemitones[7] { 0, 2, 4, 5, 7, 9, 11 };
// White-key index in the octave of each pitch class from C, plus 0.5 for a black key.
constexpr float kMarkerPlace[12] { 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 5.5f, 6.0f };

// Only layer 0 is painted, so a caller can put a pattern on another layer of the same texture, as
// the octave band does with layer 1.
void Fill (Texture* t, float grey)
{
    auto& layer = t->GetLayer (0);
    layer.SetColour (GreyColour (grey));
    layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

// The square of `size` of the area, centred on (x, y) given as fractions of the area.
Sprite SquareAt (const Sprite& area, float x, float y, float size)
{
    // The box is first taken as fractions of a usually wide area: on 400 by 100 pixels a size of
    // 0.15 gives 60 by 15. FitAspect then makes it square, so dots and discs stay round.
    return Sprite::At (area, x - size * 0.5f, y - size * 0.5f, size, size).FitAspect (1.0f);
}

// The tint of slot record 5 when it exists and holds a colour; the current colour otherwise.
void ApplySlotTint (ModuleAPI& api)
{
    if (const SlotRecord* record = api.GetSlotRecord (5))
    {
        // The colour bits alone decide whether a tint is set. A word whose lower 24 bits are 0
        // counts as no colour, whatever its top byte holds, and a tint that is used is made fully
        // opaque.
        const std::uint32_t word = record->panelLayout.colourWord;
        if ((word & 0x00FFFFFFu) != 0)
            api.SetColour (word | 0xFF000000u);
    }
}
} // namespace keyboard_panel_detail

// The base class sets up first, then the textures are drawn. previewFrame stays set until
// DrawKeyboard has run once, so a panel that opens in another view keeps it pending.
void KeyboardModule::SetupPanel (const std::string& panelCaption)
{
    DedoridModule::SetupPanel (panelCaption);
    DrawStaticTextures();
    previewFrame = true;
}

// Redraws every texture from the current style, view, key and tuning. When a texture is missing it
// returns before anything is drawn and before redrawPending is cleared, so a pending redraw is
// tried again at the next Render.
void KeyboardModule::DrawStaticTextures()
{
    namespace d = keyboard_panel_detail;
    const ModuleStyle& style = GetStyle();
    const bool flat = style.flat != 0;
    const float grey = style.backgroundGrey;
    auto& t = textures;
    for (Texture* each : { t.background, t.octaveBand, t.whiteKey, t.litWhiteKey, t.blackKey, t.litBlackKey, t.marker, t.dot,
                           t.fretboard })
        if (each == nullptr)
            return;
    for (Texture* each : t.discs)
        if (each == nullptr)
            return;

    t.background->Clear();
    d::Fill (t.background, grey);

    t.octaveBand->Clear();
    if (flat)
        t.octaveBand->GetLayer (0).KeyPattern (40, 66, 0.2f, 0.15f);
    else
    {
        d::Fill (t.octaveBand, grey);
        t.octaveBand->GetLayer (1).KeyPattern (40, 66, 0.0f, 0.5f);
    }

    t.whiteKey->Clear();
    d::Fill (t.whiteKey, 0.0f);
    t.whiteKey->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.02f, 0.6f);
    if (! flat)
        t.whiteKey->BevelFrameXY ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.1f, 0.02f, 0.6f, 0.0f);

    t.litWhiteKey->Clear();
    t.litWhiteKey->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.02f, 0.35f);
    t.litWhiteKey->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);

    t.blackKey->Clear();
    if (flat)
        t.blackKey->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.02f, 0.35f);
    else
    {
        auto& layer = t.blackKey->GetLayer (0);
        layer.SetColour (ColourFromARGB (0xFF101010u));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        t.blackKey->BevelFrameXY ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.1f, 0.02f, 0.6f, 0.0f);
    }
    t.blackKey->DrawRect ({ 0.1f, 0.0f, 0.8f, 0.9f }, 0.05f, 0.02f, 0.2f);

    t.litBlackKey->Clear();
    t.litBlackKey->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.02f, 0.35f);
    t.litBlackKey->BevelFrameXY ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.05f, 0.1f, 0.02f, 0.6f, 0.0f);
    t.litBlackKey->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);

    t.marker->Clear();
    t.marker->GetLayer (0).SetColour (ColourFromARGB (0x80808080u));
    t.marker->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    t.marker->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);

    t.dot->Clear();
    t.dot->DrawEllipse ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.85f, true);

    // The key of the chord part (counted from A) as a pitch class from C and its letter.
    drawnKey = chordName.Key();
    // The chord part counts from A, which is 9 semitones above C. Key 0 (A) gives 9, and key 3 (C)
    // gives 12 % 12 = 0.
    const int c = (drawnKey + 9) % 12;
    // The string covers c = 2 to 11 and gives the letter each key is spelled with: 3 is an E
    // (flat), 6 an F (sharp), 10 a B (flat). Taking c <= 1 first keeps the index from going below
    // 0.
    const char letter = c <= 1 ? 'C' : "DEEFFGAABB"[c - 2];

    t.fretboard->Clear();
    d::Fill (t.fretboard, grey);
    for (int f = 0; f <= 16; ++f)
    {
        // Half the wire's width is subtracted, so the wire is centred on FretWire (f), the place
        // the note cells below are also measured from.
        const Rect wire { FretWire (f) - 0.00546875f, 0.05f, 0.0109375f, 0.9f };
        t.fretboard->BevelFrameXY (wire, 0.0f, 0.3f, 0.0f, 0.5f, 0.0f);
        t.fretboard->DrawRect (wire, 0.0f, 0.0f, f == 0 ? 0.7f : 0.4f);
    }
    // The names are part of the texture, so a change of view, key or tuning shows only after this
    // function has run again.
    if (GetType() == scalesView)
        for (int s = 0; s < 6; ++s)
            for (int j = 0; j <= 16; ++j)
            {
                const int l = tuning.NoteAt (s, j) % 12;
                // A negative degree means the note is outside the scale, and its cell stays empty.
                const int degree = ScaleDegree (l, c);
                if (degree < 0)
                    continue;
                // A name fills the cell between the wire before the fret and the fret's own wire.
                // The open string has no wire before it, so its cell starts just left of the neck.
                const float left = j == 0 ? -0.01f : FretWire (j - 1);
                const std::string name = NoteName (l, degree, letter);
                // String 0 gets the bottom row, 5/6 down the neck, and string 5 the top row at 0.
                // The key note itself is drawn with 0.7 instead of 0.5 to stand out.
                t.fretboard->Text (name.c_str(), { left, (5.0f - (float) s) / 6.0f, FretWire (j) - left, 1.0f / 6.0f },
                                   l == c ? 0.7f : 0.5f, 1, 0);
            }

    // One disc per pitch class, so that DrawFretboard can pick it with pitch % 12. Discs outside
    // the scale are drawn too, but without a name.
    for (int p = 0; p < kDiscs; ++p)
    {
        Texture* disc = t.discs[(size_t) p];
        disc->Clear();
        disc->DrawEllipse ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.7f, true);
        disc->DrawEllipse ({ 0.05f, 0.05f, 0.9f, 0.9f }, 0.1f, 0.15f, false);
        const int degree = ScaleDegree (p, c);
        if (degree >= 0)
            disc->Text (NoteName (p, degree, letter).c_str(), { 0.0f, 0.0f, 1.0f, 1.0f }, 0.15f, 1, 0);
    }
    redrawPending.store (false, std::memory_order_relaxed);
}

void KeyboardModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop&)
{
    namespace d = keyboard_panel_detail;
    // Read once, so that the steps below agree on one view even if SetType is called while this
    // frame is being drawn.
    const int view = GetType();

    // R1
    if (redrawPending.load (std::memory_order_relaxed))
        DrawStaticTextures();
    hostApi->DrawTexture (panel, textures.background, 0.0f, 0.0f);

    // R2: levels of the sounding notes, their mean pitch and each string's rounded pitch.
    noteLevels.fill (0.0f);
    // -1 marks a string without a voice, because 0 is a valid pitch.
    stringPitch.fill (-1);
    const int low = LowestKey();
    const int octaveCount = Octaves();
    float pitchSum = 0.0f;
    for (int i = 0; i < display.voiceCount; ++i)
    {
        const auto& v = display.voices[i];
        const float pitch = v.pitch.Current();
        const int rounded = (int) std::floor (pitch + 0.5f);
        // The octave bands go by the voice's note number, the other views by its current pitch
        // rounded to the nearest semitone. A voice bent from 60 to 60.6 therefore lights key 61
        // but keeps its band marker at 60.
        int note = view == seeboardView ? v.note : rounded;
        // With a single octave, higher notes are folded into it: with low = 36, note 64 becomes 36
        // + 28 % 12 = 40. Notes below the lowest key are not folded.
        if (octaveCount == 1 && note > low + 11)
            note = low + (note - low) % 12;
        // The drawing code treats a level above 0 as sounding, so the added 1 makes a voice of age
        // 0 visible at once. The range test protects the 128 entries, since a pitch may round to a
        // value outside them.
        if (note >= 0 && note < 128)
            noteLevels[(size_t) note] = (float) v.age * display.blockMs + 1.0f;
        pitchSum += pitch;
        // Voices without a valid string are skipped here. If two voices share a string, the later
        // one in the frame wins.
        if (v.string >= 0 && v.string < 6)
            stringPitch[(size_t) v.string] = rounded;
    }
    // The 0 for an empty frame only avoids a division by zero; parameter 1 is not touched while no
    // voice sounds.
    const float meanPitch = display.voiceCount > 0 ? pitchSum / (float) display.voiceCount : 0.0f;

    // R3: the control column on the right (aspect 0.8), the display area to its left.
    const float columnWidth = std::min (panel.w, 0.8f * panel.h);
    // The column sits at the right edge and the display area directly against it. A panel of 1000
    // by 200 gives a column of 160 and an area of min (840, 800) = 800 starting at 40, so spare
    // width is left on the far left.
    Sprite column = panel;
    column.x = panel.x + panel.w - columnWidth;
    column.w = columnWidth;
    Sprite area = panel;
    area.w = std::min (panel.w - columnWidth, 4.0f * panel.h);
    area.x = column.x - area.w;
    // In a narrower area neither fretboard nor keys are drawn. The log is not bound by this,
    // because it uses the whole panel.
    const bool areaShown = area.w > 100.0f;

    if (areaShown)
    {
        if (view == fretboardView || view == scalesView)
            DrawFretboard (area, mouse, view);
        else if (view == keyboardView || view == seeboardView)
        {
            // R6
            const float aspect = area.w / area.h;
            // One octave per 1.5 of aspect, rounded, and at least one: an aspect of 4 gives floor
            // (3.17) = 3. The count is stored because the key layout, the pitch scaling and the
            // note folding all read it.
            octaves.store (std::clamp ((int) std::floor (aspect / 1.5f + 0.5f), 1, 6), std::memory_order_relaxed);
            const Sprite keys = area.FitAspect (1.65f * (float) Octaves());
            // K2: parameter 1 follows the mean pitch, smoothed.
            if (display.voiceCount > 0 && storedParameters != nullptr)
            {
                auto& node = (*storedParameters)[1];
                // A parameter that is a link is left alone, so the mean pitch does not overwrite
                // it.
                if (node.type != ModulationNode::Link)
                {
                    // The mean pitch as a fraction of the visible keyboard: 54 over three octaves
                    // from 36 gives 18 / 36 = 0.5.
                    const float t = (meanPitch - (float) LowestKey()) / ((float) Octaves() * 12.0f);
                    // Each drawn frame moves the value 4 % of the way to t, for example from 0.5
                    // to 0.52 when t is 1, so the speed depends on the frame rate. The clamp is
                    // needed because the mean pitch can lie off the keyboard.
                    node.StoreValue (std::clamp (0.96f * node.StoredValue() + 0.04f * t, 0.0f, 1.0f));
                }
            }
            DrawKeyboard (keys, panel, mouse, view);
        }
    }
    // R7
    if (view == logView)
        log.Draw (panel);
    // R8
    d::ApplySlotTint (*hostApi);
    // R9: the control column.
    hostApi->DrawTexture (column, textures.background, 0.0f, 0.0f);
    typeSelector.Draw (*hostApi, column.Sub (0.0f, 0.0f, 1.0f, 1.0f / 3.0f).ScaleCentred (0.9f), textures.selector, mouse,
                       GetStyle());
    if (view == scalesView)
        chordName.DrawOverlay (column.Sub (0.0f, 0.5f, 1.0f, 0.5f).ScaleCentred (0.9f), mouse);
}

void KeyboardModule::DrawFretboard (const Sprite& area, const MouseState& mouse, int view)
{
    namespace d = keyboard_panel_detail;
    // R4
    hostApi->DrawTexture (area, textures.fretboard, 0.0f, 0.0f);
    if (mouse.IsOver (area) && hostApi->GetInstrumentKind() != kHexTrackerKind)
        hostApi->SetHintText (kHexHint, 0);
    for (int s = 0; s < 6; ++s)
    {
        // Copies that outlive this call: line sprites point at them until the frame is drawn.
        StringLine& line = drawnStrings[(size_t) s];
        // The flip below works on this copy. Flipping the shared line in place would turn it over
        // again at each frame that ObserveFrame had not refilled.
        line = strings[(size_t) s];
        for (int k = 0; k < 3; ++k)
            line.points[2 * k + 1] = 1.0f - line.points[2 * k + 1]; // from the bottom to screen rows
        DrawSpriteAt (area, line.points, 3, line.thickness > 0.0f ? line.thickness : 0.03f, 1.0f, 0.0f, 0);
        // The scales view leaves the dot out because it draws named discs instead. dotY is not
        // flipped in the copy, so it is turned to screen rows here, while dotX < 1 keeps the dot
        // on the neck.
        if (view == fretboardView && line.thickness > 0.0f && line.dotX < 1.0f)
            hostApi->DrawTexture (d::SquareAt (area, line.dotX, 1.0f - line.dotY, 0.15f), textures.dot, 0.0f, 1.0f);
    }
    // R5: the sounding notes named on their strings.
    if (view == scalesView)
        for (int s = 0; s < 6; ++s)
        {
            const int pitch = stringPitch[(size_t) s];
            if (pitch < 0)
                continue;
            // The search only decides whether a disc appears: the pitch must lie on frets 0 to 11
            // of this string. Its place comes from the string line.
            for (int fret = 0; fret <= 11; ++fret)
                if (tuning.NoteAt (s, fret) == pitch)
                {
                    const StringLine& line = drawnStrings[(size_t) s];
                    // points[3] is the y of the middle point, already flipped to screen rows
                    // above, so it must not be flipped again.
                    hostApi->DrawTexture (d::SquareAt (area, line.dotX, line.points[3], 0.15f),
                                          textures.discs[(size_t) (pitch % 12)], 0.0f, 1.0f);
                }
        }
}

void KeyboardModule::Release()
{
    // 0 stands for no held note, so calling this with nothing held queues nothing.
    const int held = HeldMouseNote();
    if (held != 0)
        QueueMouseEvent (held, 0.0f, 0.0f);
}

void KeyboardModule::Press (int note, float v)
{
    // v runs from 0 to 1 and trades pressure against brightness: 0.75 gives a pressure of 96 and a
    // brightness of 0.25.
    QueueMouseEvent (note, 128.0f * v, 1.0f - v);
}

// Runs for a key in each drawn frame. While the button stays down it queues a new press every
// time, so pressure and brightness follow the pointer along the key.
bool KeyboardModule::HandleKey (const Sprite& key, int note, const MouseState& mouse, const Sprite& panel)
{
    if (! mouse.IsOverDragged (key))
        return false;
    const int held = HeldMouseNote();
    if (mouse.buttonDown != 0 && mouse.IsOverDragged (panel))
    {
        // Sliding to another key ends the old note before the new one is queued, which keeps the
        // mouse to one note at a time.
        if (held != 0 && held != note)
            Release();
        // When the press is already consumed no note starts, but the release above has still been
        // made.
        if (mouse.consumed == 0)
        {
            const float v = std::clamp (mouse.RelativePosition (key, true).y, 0.0f, 1.0f);
            Press (note, v);
        }
    }
    else if (mouse.buttonDown == 0 && held != 0)
        Release(); // the button went up: the held note ends here too
    // True even with the button up: the caller needs to know that the pointer is here, not that a
    // note was played.
    return true;
}

void KeyboardModule::DrawKeyboard (const Sprite& keys, const Sprite& panel, const MouseState& mouse, int view)
{
    namespace d = keyboard_panel_detail;
    const int octaveCount = Octaves();
    // Places are counted in white keys. Three octaves give W = 21, and fw is the width of one key
    // as a fraction of the keyboard.
    const int W = 7 * octaveCount;
    const float fw = 1.0f / (float) W;
    const int low = LowestKey();
    const ModuleStyle& style = GetStyle();
    // The floor of 1 keeps the divisions below valid when the style's shading is 0.
    const float n = (float) std::max (1, style.shading);

    // K1: the light over the keyboard.
    {
        Sprite light;
        hostApi->GetViewSprite (&light);
        const float viewWidth = light.w;
        // The view sprite is fetched only for its width. The light's x is a fraction of it,
        // halved: keys starting at 400 in a view of 1600 give 0.125.
        light.x = viewWidth > 0.0f ? keys.x / viewWidth * 0.5f : 0.0f;
        light.y = 0.0f;
        light.w = std::pow (1.7f, 1.0f / n);
        light.h = 0.35f / n;
        light.kind = Sprite::light;
        hostApi->AddSprite (light);
    }
    // K3
    d::ApplySlotTint (*hostApi);
    if (view == seeboardView)
        for (int o = 0; o < octaveCount; ++o)
            hostApi->DrawTexture (keys.Sub ((float) o / (float) octaveCount, 0.0f, 1.0f / (float) octaveCount, 1.0f),
                                  textures.octaveBand, 0.0f, 0.0f);

    // K4: leaving the keyboard releases the held note.
    if (HeldMouseNote() != 0 && ! mouse.IsOverDragged (keys))
        Release();

    // Assumes that low is a C. With low = 36, white key 9 is 36 + 12 + 4 = 52, the E of the second
    // octave.
    auto whiteNote = [low] (int i) { return low + 12 * (i / 7) + keyboard_panel_detail::kWhiteSemitones[i % 7]; };
    // E (2) and B (6) have no black key above them.
    auto hasBlack = [] (int i) { return i % 7 != 2 && i % 7 != 6; };

    // K5: black keys first; one under the pointer keeps the white keys out of this frame.
    bool blackTook = false;
    // Black keys lie over the upper 63 % of the white ones, so they must be asked first. Their
    // pointer areas are 0.95 of a white key wide, wider than the drawn keys in K8, and do not
    // overlap each other; the two sizes are set separately.
    for (int i = 0; i < W; ++i)
        if (hasBlack (i) && ! blackTook)
            blackTook = HandleKey (keys.Sub (((float) i + 0.5f) * fw, 0.0f, 0.95f * fw, 0.63f), whiteNote (i) + 1, mouse, panel);

    // K6: white keys.
    for (int i = 0; i < W; ++i)
    {
        const Sprite key = keys.Sub ((float) i * fw, 0.0f, fw, 1.0f);
        const int note = whiteNote (i);
        if (view == keyboardView)
        {
            // In the preview frame two of every three white keys are lit without any note
            // sounding. The range test comes before the lookup because noteLevels has only 128
            // entries.
            const bool lit = (note >= 0 && note < 128 && noteLevels[(size_t) note] > 0.0f) || (previewFrame && i % 3 != 0);
            hostApi->DrawTexture (key, lit ? textures.litWhiteKey : textures.whiteKey, 0.0f, lit ? 1.0f : 0.0f);
        }
        if (! blackTook)
            HandleKey (key, note, mouse, panel);
    }

    // K7: a marker per sounding note on the octave bands.
    if (view == seeboardView && ! previewFrame)
        for (int note = low; note < low + 12 * octaveCount && note < 128; ++note)
            if (noteLevels[(size_t) note] > 0.0f)
            {
                const int offset = note - low;
                // Gives the place in white keys: offset 15 is 7 + 1.5 = 8.5, the black key after
                // the second octave's white key 1.
                const float e = 7.0f * (float) (offset / 12) + d::kMarkerPlace[offset % 12];
                // The margin of 0.1 on both sides puts the centre at e + 0.5: the middle of a
                // white key, or the line between two white keys for a black one.
                const Sprite marker = keys.Sub ((e + 0.1f) * fw, 0.0f, 0.8f * fw, 1.0f).ScaleWidthCentred (0.5f).ScaleHeightCentred (0.9f);
                hostApi->DrawTexture (marker, textures.marker, 0.0f, 1.0f);
            }

    // K8: black keys over the white ones.
    if (view == keyboardView)
        for (int i = 0; i < W; ++i)
            if (hasBlack (i))
            {
                const int note = whiteNote (i) + 1;
                const bool sounding = note < 128 && noteLevels[(size_t) note] > 0.0f;
                // A black key held by the mouse is shown at half strength until its voice turns up
                // in the display frame.
                const bool held = HeldMouseNote() == note;
                hostApi->DrawTexture (keys.Sub (((float) i + 0.6f) * fw, 0.0f, 0.6f * fw, 0.63f),
                                      sounding ? textures.litBlackKey : textures.blackKey, 0.0f,
                                      sounding ? 1.0f : held ? 0.5f : 0.0f);
            }

    // K9: the pitch trails in the current colour, more opaque the louder.
    std::uint32_t colour = 0xFFFFFFFFu;
    hostApi->GetColour (&colour);
    for (int s = 0; s < kTrailSlots; ++s)
    {
        // The line sprite points into this copy until the frame is drawn, after the lock may be
        // gone, so trailPoints must not be passed directly.
        drawnTrails[(size_t) s] = trailPoints[(size_t) s];
        const auto& points = drawnTrails[(size_t) s];
        if (points.count <= 0)
            continue;
        const float L = points.level;
        // Opacity grows with the square of the level: 30 gives 900 * 3 / 20 = 135. Levels up to 20
        // stay at 60 so that quiet trails remain visible, and from about 41.3 the trail is opaque.
        const auto alpha = (std::uint32_t) std::clamp (L * L * 3.0f / 20.0f, 60.0f, 255.0f);
        hostApi->SetColour ((colour & 0x00FFFFFFu) | (alpha << 24));
        DrawSpriteAt (keys, points.xy, points.count, 0.1f, 1.0f, 0.0f, 0);
    }
    // Puts the saved colour back; otherwise the last trail's opacity would carry over to the
    // control column drawn next.
    hostApi->SetColour (colour);
    // K10
    previewFrame = false;
}
