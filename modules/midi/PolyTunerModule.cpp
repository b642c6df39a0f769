/*
 * Averages the recent pitch of each of the first six voices on the audio thread and draws the
 * averages as vertical lines on the GL thread. The two sides meet only in the atomics: the pitches
 * are stored first and the count last, and the overlay reads them in the opposite order. The
 * background is a texture drawn once and refreshed when the panel is set up.
 */
#include "modules/midi/PolyTunerModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

PolyTunerModule::PolyTunerModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    background = api.CreateTexture (1);
    DrawBackground();
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

void PolyTunerModule::DrawBackground()
{
    if (background == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    background->Clear();
    background->PanelBackground (style, false);
    background->Text (kTitle, Rect { 0.0f, 0.0f, 1.0f, 0.12f }, style.backgroundGrey + 0.1f, 1, 0);
}

void PolyTunerModule::SetupPanel (const std::string& panelCaption)
{
    DedoridModule::SetupPanel (panelCaption);
    DrawBackground();
}

float PolyTunerModule::LineX (float pitch, int lowNote) noexcept
{
    // With string 0 at 40, pitch 40 lies at 0.1, pitch 60 at 0.5 and pitch 80 at 0.9.
    return (pitch - (float) lowNote) * 0.8f / 40.0f + 0.1f;
}

float PolyTunerModule::LineThickness (float pitch) noexcept
{
    // The signed distance to the nearest whole pitch: 40.3 gives 0.3 and a thickness of 1.55. In
    // tune leaves 0.05, and half a semitone off gives the maximum, 2.55.
    const float d = pitch - std::floor (pitch + 0.5f);
    return std::fabs (d) * 5.0f + 0.05f;
}

DedoridFrame* PolyTunerModule::ProcessAudio (DedoridAudioBlock*, DedoridFrame* frame) noexcept
{
    if (frame == nullptr)
        return frame;
    const int count = std::min (frame->voiceCount, kMaxVoices);
    for (int i = 0; i < count; ++i)
    {
        const auto& v = frame->voices[i];
        // The mean takes no more entries than the voice has had blocks, and at most 18, so a young
        // note is not averaged with values from before its onset. The lower bound of 1 keeps the
        // division defined.
        const int n = std::clamp (v.age, 1, 18);
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += v.pitch.Back (k);
        meanPitch[(size_t) i].store (sum / (float) n, std::memory_order_relaxed);
    }
    // Release: the pitches above are visible before the count that covers them.
    voiceCount.store (std::max (count, 0), std::memory_order_release);
    return frame;
}

void PolyTunerModule::RenderOverlay (const Sprite& panel, const MouseState&, RenderLoop&)
{
    hostApi->DrawTexture (panel, background, 0.0f, 0.0f);
    const int low = hostApi->GetStringNote (0);
    const int count = VoiceCount();
    for (int i = 0; i < count; ++i)
    {
        const float pitch = MeanPitch (i);
        const float x = LineX (pitch, low);
        // Written as a negated range so that a NaN position is skipped too.
        if (! (x > 0.0f && x < 1.0f))
            continue;
        const ColourRGBA c = FifthsColour (pitch, 0.5f, 1.0f);
        hostApi->SetColour (((std::uint32_t) c.a << 24) | ((std::uint32_t) c.r << 16) | ((std::uint32_t) c.g << 8) | c.b);
        auto& points = linePoints[(size_t) i];
        points = { x, 0.0f, x, 1.0f };
        DrawSpriteAt (panel, points.data(), 2, LineThickness (pitch), 1.0f, 0.0f, 0);
    }
}

void PolyTunerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr)
        return;
    if (index == 1)
    {
        texture->Clear();
        texture->Text ("P", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, GetStyle().foregroundGrey, 1, 1);
        return;
    }
    if (index == 0)
    {
        texture->Clear();
        texture->Knob (hostApi->GetParameterValue (0, 0), hovered, GetStyle(), nullptr, "...", 0);
        return;
    }
    DedoridModule::DrawKnob (index, texture, hovered);
}

PanelLayout& PolyTunerModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 0.0f;
    out.colourWord = 0xFF000000u; // colour bytes 0, kind 255
    return out;
}
