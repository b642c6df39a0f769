/*
 * Turns the pitches sounding in a frame into a chord name and draws it next to a key selector.
 * Analyse, on the audio thread, rounds the voices to semitones, lets the chord detection propose
 * candidates for the chosen key and publishes the cheapest as a root and a type. DrawOverlay, on
 * the GL thread, turns these two numbers into text and repaints its texture when the text differs
 * from what was last drawn. A root of -1 means that there is no chord, and the type then keeps an
 * older value.
 */
#include "modules/midi/ChordNameModule.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <cmath>
#include <cstdint>

namespace chord_name_module_detail
{
// The background goes on first so that the text lies over it; a null or empty text leaves the
// plain grey.
void FillWithText (Texture* texture, const char* text, float background)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    auto& layer = texture->GetLayer (0);
    layer.SetColour (GreyColour (background));
    layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    if (text != nullptr && *text != 0)
        texture->Text (text, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 0);
}
} // namespace chord_name_module_detail

ChordNameModule::ChordNameModule (ModuleAPI& api, const LoadData&) : DedoridModule (api, 3)
{
    namespace d = chord_name_module_detail;
    const float grey = GetStyle().backgroundGrey;
    keyCaption = api.CreateTexture (1);
    chordCaption = api.CreateTexture (1);
    spare = api.CreateTexture (1);
    chordTexture = api.CreateTexture (1);
    selectorTexture = api.CreateTexture (1);
    // These two captions have fixed text and are painted once. The chord texture is left for
    // DrawOverlay to fill.
    d::FillWithText (keyCaption, "Key", grey);
    d::FillWithText (chordCaption, "Chord", grey);
}

void ChordNameModule::Analyse (const DedoridFrame& frame) noexcept
{
    if (frame.voiceCount <= 0)
    {
        chordRoot.store (-1, std::memory_order_relaxed);
        return;
    }
    std::uint64_t notes[DedoridFrame::kMaxVoices] {};
    int count = 0;
    for (int i = 0; i < frame.voiceCount && i < DedoridFrame::kMaxVoices; ++i)
    {
        // Counted from A: MIDI note n is n + 3 semitones above an A.
        const int n = (int) std::floor (frame.voices[i].pitch.Current() + 0.5f);
        // Middle C, MIDI 60, becomes 63, and 63 mod 12 is 3, the number the key uses for C. The
        // lower bound 0 stops a negative note from wrapping to a huge unsigned value.
        notes[count++] = (std::uint64_t) std::max (n + 3, 0);
    }
    const int k = key.load (std::memory_order_relaxed);
    const ChordCandidateList candidates = DetectChords (k, notes, count);
    const ChordCandidate* best = nullptr;
    float bestCost = 0.0f;
    for (const auto& c : candidates)
    {
        const float cost = ChordCandidateScore (k, c);
        if (best == nullptr || cost < bestCost)
        {
            best = &c;
            bestCost = cost;
        }
    }
    // Extra and missing tones count together: one extra and two missing make 3, so no chord is
    // named. The limit is applied to the winner alone; a costlier candidate that would meet it is
    // not tried.
    if (best == nullptr || best->extraCount + best->missingCount > 2)
    {
        chordRoot.store (-1, std::memory_order_relaxed);
        return;
    }
    chordType.store (best->chordType, std::memory_order_relaxed);
    chordRoot.store (best->root, std::memory_order_relaxed);
}

std::string ChordNameModule::ChordText() const
{
    // Both values are copied first, so the checks and the table lookup below work on the same
    // numbers even if the audio thread stores new ones meanwhile.
    const int root = ChordRoot();
    const int type = ChordType();
    if (root < 0)
        return {};
    std::string text = NoteNameFromA ((std::uint64_t) root);
    if (type >= 0 && type < kChordTypeCount)
        text += ChordTypeTable[type].suffix;
    return text;
}

void ChordNameModule::DrawOverlay (const Sprite& area, const MouseState& mouse)
{
    const Sprite narrowed = area.ScaleWidthCentred (0.9f);
    // The comparison uses the narrowed width: an area of 200 by 95 becomes 180 wide, less than
    // 190, and is stacked.
    const bool sideBySide = narrowed.w > 2.0f * narrowed.h;
    const Sprite selectorArea = sideBySide ? narrowed.Sub (0.0f, 0.0f, 0.5f, 1.0f) : narrowed.Sub (0.0f, 0.0f, 1.0f, 0.5f);
    const Sprite chordArea = sideBySide ? narrowed.Sub (0.5f, 0.0f, 0.5f, 1.0f) : narrowed.Sub (0.0f, 0.5f, 1.0f, 0.5f);

    keySelector.Draw (*hostApi, selectorArea, selectorTexture, mouse, GetStyle());
    if (mouse.IsOver (selectorArea))
        hostApi->SetHintText (kKeyHint, 0);

    const std::string text = ChordText();
    // drawnChordText starts out empty, so with no chord on the first frame the text alone would
    // not trigger a paint; the test for an empty texture does.
    if (text != drawnChordText || chordTexture == nullptr || chordTexture->IsEmpty())
    {
        chord_name_module_detail::FillWithText (chordTexture, text.c_str(), GetStyle().backgroundGrey);
        drawnChordText = text;
        ++chordRedraws;
    }
    hostApi->DrawTexture (chordArea, chordTexture, 0.0f, 1.0f);
}

PanelLayout& ChordNameModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 0.0f;
    out.colourWord = 0xFF000000u; // colour bytes 0, kind 255
    return out;
}

void ChordNameModule::KeySelector::DrawBackground (Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    auto& layer = texture->GetLayer (0);
    layer.SetColour (GreyColour (style.backgroundGrey + 0.05f));
    layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

std::string ChordNameModule::KeySelector::GetItemText (int index)
{
    // In C++ the remainder of a negative number is negative, hence the second step: index -1 gives
    // 11, "Ab Major".
    return NoteNameFromA ((std::uint64_t) ((index % 12 + 12) % 12)) + " Major";
}

void ChordNameModule::KeySelector::Set (int value)
{
    // Wrapping keeps the key in 0 to 11; Analyse passes it to the chord detection without a check
    // of its own.
    module->key.exchange ((value % 12 + 12) % 12);
}
