// LooperModule: the looper's dial panel.

#include "modules/sampler/LooperModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/TransportState.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
// Semitones of the major scale above its root. Neighbouring steps are one or two semitones apart,
// also across the octave, and ScalePosition relies on this when it looks no further than two notes
// away.
constexpr int kScaleSteps[7] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr float kTwoPi = 6.28318530718f;

// The % operator keeps the sign of a negative note, hence the second step: -1 gives -1, then 11.
int PitchClass (int note) noexcept
{
    return ((note % 12) + 12) % 12;
}

int StepIndex (int note) noexcept
{
    const int pc = PitchClass (note);
    for (int i = 0; i < 7; ++i)
        if (kScaleSteps[i] == pc)
            return i;
    return -1;
}

// Counts scale steps, seven to the octave. Taking the pitch class off first makes the division
// exact for negative notes too. Note 62 has pitch class 2 and octave 5, so it gives 5 × 7 + 1 =
// 36. An off-scale note would count as its octave's root, but ScalePosition passes only notes on
// the scale.
float Degree (int note) noexcept
{
    const int octave = (note - PitchClass (note)) / 12;
    return (float) (octave * 7 + std::max (0, StepIndex (note)));
}

// A click that another control has already consumed does not count.
bool Clicked (const MouseState& mouse, const Sprite& rectangle) noexcept
{
    return mouse.IsOver (rectangle) && mouse.clicked > 0 && mouse.consumed == 0;
}
} // namespace

LooperModule::LooperModule (ModuleAPI& api, juce::AudioFormatManager& formats, const LoadData& data)
    : LiveTracks::LiveTracksModule (api, formats, kMaxSeconds, data)
{
    const float panelGrey = GetStyle().backgroundGrey;
    dialTexture = api.CreateTexture (1);
    // The layers are painted once here and only drawn in Render. The dial is two nested ellipses,
    // the inner one inset by 0.02 and slightly darker, with a matching bevel for each in the
    // relief layer.
    if (dialTexture != nullptr)
    {
        auto& colour = dialTexture->GetLayer (0);
        auto& relief = dialTexture->GetLayer (1);
        colour.SetColour (GreyColour (panelGrey));
        colour.Ellipse (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        relief.BevelFrameXY (0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.9f, 0.9f, 0.0f, 0.2f);
        colour.SetColour (GreyColour (panelGrey - 0.05f));
        colour.Ellipse (0.02f, 0.02f, 0.96f, 0.96f, 0.0f);
        relief.BevelFrameXY (0.02f, 0.02f, 0.96f, 0.96f, 0.5f, 0.9f, 0.9f, 0.2f, 0.1f);
    }
    cellTexture = api.CreateTexture (1);
    if (cellTexture != nullptr)
    {
        auto& colour = cellTexture->GetLayer (0);
        colour.SetColour (GreyColour (0.25f));
        colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        cellTexture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f);
    }
    compactTexture = api.CreateTexture (1);
    if (compactTexture != nullptr)
    {
        auto& colour = compactTexture->GetLayer (0);
        colour.SetColour (GreyColour (0.35f));
        colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

LooperModule::~LooperModule() = default;

// Maps a pitch to a fractional scale degree by interpolating between the scale notes around it, so
// that equal steps of the scale lie equally far apart on the dial. For 60.5 the rounded note 61 is
// off the scale, so the neighbours are 60 and 62; t is 0.25 and the result lies between degrees 35
// and 36, at 35.25.
float LooperModule::ScalePosition (float p) noexcept
{
    if (! std::isfinite (p))
        return 0.0f;
    // The clamp keeps the conversion to int in range. NaN and infinity have already returned 0.
    const int n = (int) std::round (std::clamp (p, -1000.0f, 1000.0f));
    int lower = n;
    int upper = n;
    const bool onStep = StepIndex (n) >= 0;
    if (p >= (float) n)
    {
        if (onStep)
        {
            lower = n;
            upper = StepIndex (n + 1) >= 0 ? n + 1 : n + 2;
        }
        else
        {
            upper = n + 1;
            lower = StepIndex (n - 1) >= 0 ? n - 1 : n - 2;
        }
    }
    else if (onStep)
    {
        upper = n;
        lower = StepIndex (n - 1) >= 0 ? n - 1 : n - 2;
    }
    else
    {
        lower = n - 1;
        upper = StepIndex (n + 1) >= 0 ? n + 1 : n + 2;
    }
    // The branches above leave upper one or two notes above lower, so the divisor is not zero.
    const float t = (p - (float) lower) / (float) (upper - lower);
    return Degree (upper) * t + (1.0f - t) * Degree (lower);
}

// Appends one straight chord as two x, y points. a and d are angle and length in turns, r is the
// share of the dial's radius, and the centre is 0.5, 0.5: a = 0.25 with r = 1 gives the point 0.5,
// 1.0. A list without room for four more floats drops the chord.
void LooperModule::AddSegment (float* list, int& used, float a, float d, float r) noexcept
{
    if (used + 4 > kListFloats)
        return;
    list[used++] = 0.5f + 0.5f * r * std::cos (kTwoPi * a);
    list[used++] = 0.5f + 0.5f * r * std::sin (kTwoPi * a);
    list[used++] = 0.5f + 0.5f * r * std::cos (kTwoPi * (a + d));
    list[used++] = 0.5f + 0.5f * r * std::sin (kTwoPi * (a + d));
}

void LooperModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& renderLoop)
{
    DedoridModule::Render (panel, mouse, renderLoop);
    // The colour in force on entry is kept and used again for the record button while it is not
    // armed.
    uint32_t kept = 0xFFFFFFFFu;
    hostApi->GetColour (&kept);

    const TransportState* transport = hostApi->GetTransport();
    const int bpm = transport != nullptr ? transport->tempo.load (std::memory_order_relaxed) : 120;
    const double beat = transport != nullptr ? transport->ppqPosition.load (std::memory_order_relaxed) : 0.0;
    hostApi->DrawTextureAt (panel, dialTexture, Rect { 0.0f, 0.11f, 1.0f, 0.89f }, 1.0f, 0.0f);

    const float time = hostApi->GetTime();
    auto stored = [&] (int index) {
        return storedParameters != nullptr ? (*storedParameters)[index].Evaluate (time) : 0.0f;
    };
    const bool armed = stored (1) > 0.5f;
    hostApi->SetColour (armed ? kRecordColour : kept);

    // Record button.
    const Sprite recordButton = panel.SubF (0.75f, 0.77f, 0.25f, 0.22f).FitAspect (1.0f);
    DrawParameterButton (recordButton, knobTextures[1], 1, armed ? 1.0f : 0.0f, 'O', mouse);
    hostApi->AddParameterSpot (0, 1, recordButton);

    // Beat cells.
    const auto rate = (float) GetSampleRate();
    // Both figures use the engine's present rate and differ only in tempo: the transport's now,
    // and the one the loop was recorded at. At 120 bpm and 44,100 Hz a beat is 0.5 × 44,100 / 128,
    // about 172.3 blocks.
    const auto blocksPerBeat = (float) BlocksPerBeat (bpm, rate);
    const auto recordedPerBeat = (float) BlocksPerBeat (GetRecordedBpm(), rate);
    const float start = GetStartBeat();
    // Whole blocks since the start beat, rounded to the nearest; negative while the start still
    // lies ahead.
    const float k = std::floor (((float) beat - start) * blocksPerBeat + 0.5f);
    const bool isRecording = IsRecording();
    const int loopLength = GetLoopBlocks();
    int cells = 0;
    // While recording, the beat under way already has its cell: 400 blocks at 172.3 per beat are
    // 2.3 beats, so three cells. A finished loop shows its length rounded to the nearest beat.
    if (blocksPerBeat > 0.0f && isRecording)
        cells = (int) std::floor (k / blocksPerBeat - 0.5f + 0.5f) + 1;
    else if (recordedPerBeat > 0.0f)
        cells = (int) std::floor ((float) loopLength / recordedPerBeat + 0.5f);
    cells = std::clamp (cells, 0, 4096);
    cellCount = cells;
    litCells = 0;
    if (cells > 0)
    {
        const Sprite strip = panel.SliceY (0.92f, 0.05f).ScaleWidthCentred (0.5f);
        // Wraps the elapsed beats into the loop: ten beats after the start, eight cells give index
        // 2, so three are lit. The test for cells above 0 also protects this remainder from a zero
        // divisor.
        const int current = blocksPerBeat > 0.0f ? ((int) std::trunc (k / blocksPerBeat)) % cells : -1;
        for (int i = 0; i < cells; ++i)
        {
            const bool lit = k > 0.0f && i <= current;
            litCells += lit ? 1 : 0;
            hostApi->DrawTextureAt (strip.Column (i, cells).ScaleCentred (0.8f), cellTexture,
                                    Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, lit ? 1.0f : 0.0f);
        }
    }

    const float current = GetCurrentBeat();
    // On for the first tenth of a beat: 4.05 lights it, 4.2 does not. It drives both the clear
    // button and the beat light.
    const float flash = std::abs (current - std::trunc (current)) < 0.1f ? 1.0f : 0.0f;

    // Clear button.
    const Sprite clearButton = panel.SubF (0.33f, 0.445f, 0.33f, 0.22f);
    // This only raises a flag. The notes are emptied by the audio thread, so they may still be
    // drawn in this frame.
    if (Clicked (mouse, clearButton))
        RequestClear();
    DrawParameterButton (clearButton, knobTextures[2], 2, flash, 'S', mouse);

    // Beat light.
    const Sprite light = panel.SubF (0.0f, 0.11f, 0.25f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr)
        DragParameter (*hostApi, light, 3, (*storedParameters)[3], mouse);
    hostApi->DrawTextureAt (light, knobTextures[3], Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, flash);

    // Play button.
    const Sprite playButton = panel.SubF (0.0f, 0.77f, 0.25f, 0.22f);
    DrawParameterButton (playButton, knobTextures[0], 0, stored (0) > 0.5f ? 1.0f : 0.0f, '>', mouse);
    hostApi->AddParameterSpot (0, 0, playButton);

    // While recording, position 1 has no fraction, so the ring does not turn, and the blocks so
    // far fill the whole circle; arcs already drawn shrink as the recording grows.
    float position = 1.0f;
    float blocks = k;
    if (! isRecording)
    {
        hostApi->SetColour (0xFF404040u);
        // Loop passes since the start beat: ten beats into an eight-beat loop give 1.25. The
        // fallback 1000 is a whole number and so means no rotation either.
        position = GetRecordedBpm() != 0.0 && loopLength > 0 && recordedPerBeat > 0.0f
                       ? ((float) beat - start) / ((float) loopLength / recordedPerBeat)
                       : 1000.0f;
        blocks = (float) loopLength;
    }
    DrawClock (panel.BottomPart (0.89f), beat, position, blocks);
}

// Draws the two hands, then collects the notes as chords in one list per pitch class plus a
// highlight list, and draws each list in one call. The lists are members refilled on each call, so
// only their first listUsed or highlightUsed floats are valid.
void LooperModule::DrawClock (const Sprite& dial, double beat, float position, float blocks)
{
    const float start = GetStartBeat();
    const float current = GetCurrentBeat();
    const float g = std::abs (current - std::trunc (current));
    auto hand = [] (float* points, float a) {
        points[0] = 0.5f + 0.46f * std::cos (kTwoPi * a);
        points[1] = 0.5f + 0.5f * std::sin (kTwoPi * a);
        points[2] = 0.5f + 0.05f * std::cos (kTwoPi * a);
        points[3] = 0.5f + 0.05f * std::sin (kTwoPi * a);
    };
    // A beat is a quarter turn, so a hand goes round once in a bar of four beats. The first hand
    // stands at the loop's start beat, the second follows the transport.
    hand (hands[0], -(start * 0.25f + 0.25f));
    hand (hands[1], -((float) beat * 0.25f + 0.25f));
    // The start hand swells on the beat: its width is 0.0375 at g = 0, falls to about 0.025 at g =
    // 0.1 and then drops to 0.0075.
    DrawSpriteAt (dial, hands[0], 2, g < 0.1f ? 0.015f / (g + 0.2f) * 0.5f : 0.0075f, 0.0f, 1.0f, 0);
    DrawSpriteAt (dial, hands[1], 2, 0.015f, 0.0f, 1.0f, 0);

    std::fill (std::begin (listUsed), std::end (listUsed), 0);
    highlightUsed = 0;
    // All angles below divide by blocks, so an empty loop or a recording that has not reached its
    // start draws no notes.
    if (blocks > 0.0f && std::isfinite (position))
    {
        const float u = position - std::trunc (position);
        // Turns the ring back by the part of the pass already played. A note at s = u then lands
        // at -(start × 0.25 + 0.25) for a whole start beat, which is the start hand's angle: notes
        // pass under that hand as they sound.
        const float rot = std::floor (start + 0.5f) * 0.25f + u + 0.25f;
        const auto& loop = GetLoop();
        const int count = loop.Count();
        for (int i = 0; i < count; ++i)
        {
            const auto& note = loop.Data()[i];
            const int pc = PitchClass (note.count > 0 ? (int) std::floor (note.pitch[0] + 0.5f) : 0);
            const float s = (float) note.startBlock / blocks;
            const float l = (float) note.count / blocks;
            // The second test catches a note that runs over the loop's end. With s = 0.9 and l =
            // 0.2 it still sounds at u = 0.05, since 1.05 lies below 1.1. It also covers a
            // negative u before the start beat.
            const bool sounding = (s <= u && u < s + l) || (s <= u + 1.0f && u + 1.0f < s + l);
            // A pitch class whose list has reached the cap gets no more notes, and these are not
            // highlighted either.
            if (listUsed[pc] >= kListNoteCap)
                continue;
            // Degrees 10 to 50 span the radius from centre to rim; pitch 60 is degree 35 and lies
            // at 0.625. The radius comes from the note's middle sample, while its colour class
            // comes from the first.
            const float r = (ScalePosition (note.count > 0 ? note.pitch[note.count / 2] : 0.0f) - 10.0f) / 40.0f;
            // An arc is built from chords of at most 0.01 turn: a length of 0.025 gives 0.01, 0.01
            // and 0.005. It is cut short when the list is full.
            for (float a = s - rot, left = l; left > 0.0f && listUsed[pc] + 4 <= kListFloats; )
            {
                const float d = std::min (left, 0.01f);
                AddSegment (lists[pc], listUsed[pc], a, d, r);
                a += d;
                left -= d;
            }
            if (sounding)
                for (float a = s - rot, left = l; left > 0.0f && a < -0.25f && highlightUsed < kListFloats; )
                {
                    const float d = std::min (left, 0.01f);
                    AddSegment (highlight, highlightUsed, a, d, r);
                    a += d;
                    left -= d;
                }
        }
        // Voices still being recorded are not in the loop yet, so they are drawn from their slots.
        // One that began at block 0 is left out, as CloseSlot does not keep it.
        for (int i = 0; i < kSlots; ++i)
        {
            const auto& slot = GetSlot (i);
            if (slot.startBlock == 0 || slot.count == 0)
                continue;
            const float r = (ScalePosition (slot.pitch[slot.count / 2]) - 10.0f) / 40.0f;
            for (float a = (float) slot.startBlock / blocks - rot, left = (float) slot.count / blocks;
                 left > 0.0f && highlightUsed < kListFloats; )
            {
                // Chords twice as long as those of finished notes use half as many floats of the
                // shared highlight list.
                const float d = std::min (left, 0.02f);
                AddSegment (highlight, highlightUsed, a, d, r);
                a += d;
                left -= d;
            }
        }
    }
    for (int pc = 0; pc < 12; ++pc)
    {
        if (listUsed[pc] == 0)
            continue;
        const ColourRGBA colour = FifthsColour ((float) pc, 0.5f, 0.75f);
        // The colour word holds alpha in its top byte, then red, green and blue.
        hostApi->SetColour (((uint32_t) colour.a << 24) | ((uint32_t) colour.r << 16) | ((uint32_t) colour.g << 8)
                            | (uint32_t) colour.b);
        DrawSpriteAt (dial, lists[pc], listUsed[pc] / 2, 0.015f, 0.0f, 1.0f, 1);
    }
    // Drawn after the coloured arcs, and wider, so that sounding and recording notes stand out
    // from them.
    if (highlightUsed > 0)
    {
        hostApi->SetColour (0xFFFFFFFFu);
        DrawSpriteAt (dial, highlight, highlightUsed / 2, 0.05f, 0.0f, 1.0f, 1);
    }
}

int LooperModule::Reserved31 (const Sprite& sprite, const MouseState& mouse)
{
    const float w = mouse.wheelY;
    // The wheel amount is scaled by 100 and rounded, with negative results held at 0: 0.25 gives
    // block index 25.
    if (mouse.IsOver (sprite) && w != 0.0f)
        hostApi->SetBlockIndex ((int) std::max (0.0f, std::floor (w * 100.0f + 0.5f)));
    hostApi->SetColour (0xFF808080u);
    hostApi->DrawTextureAt (sprite, compactTexture, Rect { 0.0f, 0.0f, 1.0f, 0.05f }, 0.0f, 0.0f);
    return 1;
}

// Paints a control's face into its own texture, which Render later draws. The symbols match the
// characters Render passes to DrawParameterButton for the same indices, so change them together.
// Index 3, the beat light, gets no face here.
void LooperModule::DrawKnob (int index, Texture* texture, bool)
{
    if (texture == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    switch (index)
    {
        case 0: texture->SymbolButton ('>', false, false, style); break;
        case 1: texture->SymbolButton ('O', false, false, style); break;
        case 2: texture->SymbolButton ('S', false, false, style); break;
        case 10:
        case 11: texture->Knob (GetParameterValue (index, false), false, style, "RECORD CC", nullptr, 0); break;
        case 12:
        case 13: texture->Knob (GetParameterValue (index, false), false, style, "PLAY CC", nullptr, 0); break;
        default: break;
    }
}

PanelLayout& LooperModule::GetPanelLayout (PanelLayout& out)
{
    // Resetting the caller's object first keeps old values out of the fields not set below.
    out = PanelLayout {};
    out.width = 4.0f;
    out.layout[0] = compact != 0 ? 2 : 1;
    out.colourWord = 0xFF000000u;
    out.flags = 1;
    return out;
}
