// The sampler's panel (GL thread): the layers' group drums and their lists, a preview of the
// region under the pointer, the pressure and brightness knobs, the balance slider between a
// voice's two regions and the notice.

#include "modules/sampler/SFZSamplerModule.h"

#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/SelectorPopup.h"
#include "modules/audio/PanelWidgets.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sfz_sampler_panel_detail
{
// Captions of the knobs 2..5.
constexpr const char* kKnobCaptions[4] = { "STRIKE", "PRESSURE", "BRIGHTNESS", "GLIDE" };
constexpr int kKnobSteps = 101;

// The preview's key for the pointer at u (0..1 across the area): 101 keys.
int PreviewKey (float u) noexcept
{
    // Rounds u * 101 - 0.33 to the nearest whole number: u = 0 gives 0, u = 0.5 gives floor(50.67)
    // = 50 and u = 1 gives 101. A pointer slightly left of the area can give -1, which
    // RenderPreview turns away.
    return (int) std::floor (u * 101.0f - 0.33f + 0.5f);
}
} // namespace sfz_sampler_panel_detail

// Each texture may come back null, so the drawing here and in Render tests the pointer before
// using it.
void SFZSamplerModule::MakePanelTextures()
{
    const ModuleStyle& style = GetStyle();
    boxTexture = hostApi->CreateTexture (1);
    if (boxTexture != nullptr)
    {
        boxTexture->Clear();
        auto& layer = boxTexture->GetLayer (0);
        layer.SetColour (GreyColour (style.backgroundGrey - 0.05f));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    noticeTexture = hostApi->NewTexture (1);
    if (noticeTexture != nullptr)
    {
        noticeTexture->Clear();
        noticeTexture->Text (kNotice, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, style.foregroundGrey, 1, 1);
    }
    // Left undrawn here: previewLayer starts at -1, which no real layer equals, so RenderPreview
    // draws the picture the first time it finds a region.
    previewTexture = hostApi->NewTexture (1);
}

void SFZSamplerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const ModuleStyle& style = GetStyle();
    // The file row; its drum and list belong to the file selector.
    if (mouse.IsOver (panel.SubF (0.0f, selectorTop, 1.0f, 0.1f)))
        hostApi->SetHintText (hint, 0);

    // The drums sit at heights 0.23, 0.34 and 0.45, each 0.08 high, which leaves a gap of 0.03
    // between rows.
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        auto& row = *rows[(size_t) layer];
        row.groupSelector->Draw (*hostApi, panel.Sub (0.25f, 0.23f + 0.11f * (float) layer, 0.5f, 0.08f),
                                 row.textures[SamplerLayerRow::kGroupDrumTexture], mouse, style);
        if (openPopupLayer == layer)
        {
            (void) OpenSelectorPopup (loop, *hostApi, *row.groupSelector, false);
            // The request counts once. Left set, it would open the list again on the next frame.
            openPopupLayer = -1;
        }
    }

    RenderPreview (panel, mouse);

    if (storedParameters != nullptr)
    {
        // Pairs of parameter node and top edge. Each area is 0.22 high, so the pressure knob ends
        // at 0.55, where the brightness knob begins.
        for (const auto& [node, top] : { std::pair { 3, 0.33f }, std::pair { 4, 0.55f } })
        {
            const Sprite area = panel.Sub (0.0f, top, 0.25f, 0.22f);
            DragParameter (*hostApi, area, node, (*storedParameters)[node], mouse);
            // The drag edits the stored parameter, while the picture shows the value ProcessAudio
            // last published for the loudest note, so the knob follows modulation.
            if (knobTextures[node] != nullptr)
                hostApi->DrawSprite (area, knobTextures[node], 0.0f, GetKnobValue (node));
            hostApi->AddParameterSpot (0, node, area);
        }
    }

    if (boxTexture != nullptr)
    {
        // The left bar ends at 0.2425 + 0.0075 = 0.25, the right edge of the knob column; the
        // right bar starts at 0.75, where the slider column begins.
        for (const float x : { 0.2425f, 0.75f })
            hostApi->DrawSprite (panel.Sub (x, 0.66f, 0.0075f, 0.33f), boxTexture, 0.0f, 0.0f);
        for (const float y : { 0.43f, 0.65f })
            hostApi->DrawSprite (panel.Sub (0.25f, y, 0.75f, 0.008f), boxTexture, 0.0f, 0.0f);
    }

    if (storedParameters != nullptr)
    {
        // The balance slider: track, and a handle at the value (top 1, bottom 0).
        const Sprite area = panel.Sub (0.75f, 0.275f, 0.25f, 0.33f);
        if (boxTexture != nullptr)
            hostApi->DrawSprite (area.FitAspect (0.05f), boxTexture, 0.0f, 0.0f);
        const float v = (*storedParameters)[10].Evaluate (hostApi->GetTime());
        // The area before fitting is 0.4 high and centred on 1 - v: v = 1 puts its top at -0.2, v
        // = 0 at 0.8, so it reaches past the track by half its height at both ends. In
        // ProcessAudio, 1 gives full gain to region A and 0 to region B.
        const Sprite handle = area.Sub (0.0f, 1.0f - v - 0.2f, 1.0f, 0.4f).FitAspect (0.5f);
        DragParameterVertical (*hostApi, handle, 10, (*storedParameters)[10], mouse);
        if (knobTextures[10] != nullptr)
            hostApi->DrawSprite (handle, knobTextures[10], 0.0f, v);
        hostApi->AddParameterSpot (0, 10, handle);
    }

    DrawPanelLayout (panel, mouse, true, ' ');
    if (noticeTexture != nullptr)
        hostApi->DrawSprite (panel.Sub (0.05f, 0.83f, 0.9f, 0.11f), noticeTexture, 0.0f, 0.0f);
}

// The pointer's place across the area picks a key and its height picks a layer; the region of that
// layer nearest the key is then plotted. The texture keeps its picture between frames.
void SFZSamplerModule::RenderPreview (const Sprite& panel, const MouseState& mouse)
{
    const Sprite area = panel.Sub (0.25f, 0.55f, 0.5f, 0.22f);
    if (! mouse.IsOver (area) || previewTexture == nullptr)
        return;
    const PointF at = area.RelativeMouse (mouse, false);
    const int key = sfz_sampler_panel_detail::PreviewKey (at.x);
    // Three equal bands, top to bottom: y = 0.5 gives layer 1. The bottom edge y = 1 gives 3,
    // which the next test rejects.
    const int layer = (int) (at.y * 3.0f);
    if (layer > 2 || key < 0 || layer < 0)
        return;
    // The shared pointer keeps the group and its regions alive until this call returns, even if a
    // loader replaces the layer's group meanwhile.
    const auto group = ShareLayer (layer);
    if (group == nullptr || group->regions.empty())
        return;
    // The region nearest the key, under 10 semitones away (the first of equal ones).
    const SampleRegion* shown = nullptr;
    // The comparison is strict, so 9 semitones is the widest accepted distance. For key 60,
    // centres 55 and 64 give the region at 64, being 4 away rather than 5.
    int nearest = 10;
    for (const auto& region : group->regions)
    {
        const int distance = std::abs (region.pitch_keycenter - key);
        if (distance < nearest)
        {
            shown = &region;
            nearest = distance;
        }
    }
    if (shown == nullptr)
        return;
    if (layer != previewLayer || shown->pitch_keycenter != previewKey)
    {
        previewLayer = layer;
        previewKey = shown->pitch_keycenter;
        const ModuleStyle& style = GetStyle();
        previewTexture->Clear();
        auto& list = previewTexture->GetLayer (0);
        list.SetColour (GreyColour (style.backgroundGrey));
        list.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        // At 44100 Hz this is 4410 samples, fewer when the region's end or the loaded audio comes
        // sooner; the size bound keeps the curve from reading past the data. Counting starts at
        // the first sample, not at the region's offset.
        list.SetColour (GreyColour (0.5f));
        // The first 100 ms of the sample.
        const int count = std::min ({ shown->end, (int) std::floor (shown->sampleRate * 0.1 + 0.5), (int) shown->left.size() });
        list.DotCurve (0.0f, 0.0f, 1.0f, 1.0f, 0.02f, shown->left.data(), count);
        const std::string text = group->label.toStdString() + " " + NoteNameWithOctave (shown->pitch_keycenter, true);
        previewTexture->Text (text.c_str(), Rect { 0.0f, 0.7f, 1.0f, 0.3f }, 0.5f, 1, 1);
    }
    hostApi->DrawSprite (area, previewTexture, 0.0f, 0.0f);
}

void SFZSamplerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    namespace detail = sfz_sampler_panel_detail;
    // The index goes straight into storedParameters below, so it has to be inside the node range
    // first.
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    const auto& node = (*storedParameters)[index];
    // A linked node is shown as an LED button instead of a knob in the branches that test this
    // flag.
    const bool linked = node.type == ModulationNode::Link;
    texture->Clear();
    if (index == 0 || index == 1)
    {
        if (index == 0 && linked)
            texture->LedButton (hovered, style, nullptr);
        else
            texture->SymbolButton (index == 0 ? ' ' : 'I', false, hovered, style);
        return;
    }
    if (index >= 2 && index <= 5)
    {
        const char* caption = detail::kKnobCaptions[index - 2];
        if (linked)
            texture->LedButton (hovered, style, caption);
        else
            texture->Knob (node.StoredValue(), hovered, style, caption, nullptr, detail::kKnobSteps);
        return;
    }
    if (index >= 6 && index <= 8)
    {
        texture->LedButton (hovered, style, nullptr);
        return;
    }
    if (index == 9)
    {
        if (linked)
        {
            texture->LedButton (hovered, style, "GAIN");
            return;
        }
        const float v = node.Evaluate (hostApi->GetTime());
        char text[16];
        // Maps 0..1 to -10..+10 dB, rounded to a whole number: 0.5 reads 0dB, 0.73 is 4.6 and
        // reads 5dB.
        std::snprintf (text, sizeof text, "%ddB", (int) std::floor ((v - 0.5f) * 20.0f + 0.5f));
        texture->Knob (v, hovered, style, "GAIN", text, 0);
        return;
    }
    if (index == 10)
    {
        // The handle carries no value of its own: Render shows the value by where it places this
        // texture.
        DrawFaderBody (*texture, hovered, style);
        return;
    }
    // Nodes from 11 up have no caption. The knob shows the stored value, not the modulated one.
    if (linked)
        texture->LedButton (hovered, style, nullptr);
    else
        texture->Knob (node.StoredValue(), hovered, style, nullptr, nullptr, detail::kKnobSteps);
}
