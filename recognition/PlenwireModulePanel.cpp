/*
 * Draws the module's panel: a local IPv4 address, a status text while there is no connection, the
 * notes and the network delay. SetupPanel rasters the address once, so a later address change
 * shows only when it runs again. Render composes the parts over the base panel on every draw and
 * keeps the last delay string in shownDelay, so that texture is rastered again only for a new
 * text. DrawKnob labels a few knobs and leaves the rest to the base class.
 */
#include "recognition/PlenwireModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "recognition/TrackerPanel.h"
#include "render/DrawList.h"
#include "render/MouseState.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>

std::string PlenwireModule::DelayText (int delayMs)
{
    return "+ " + std::to_string (delayMs) + " ms";
}

void PlenwireModule::SetupPanel (const std::string& caption)
{
    DedoridModule::SetupPanel (caption);
    if (upperPanel != nullptr)
        upperPanel->GetLayer (0).Text ("Korvane", 0.0f, 0.5f, 1.0f, 0.3f, 1, 2);
    if (addressTexture != nullptr)
    {
        // Loopback stays as the text when no other IPv4 address is found; otherwise the first
        // match in the list wins, even with several network adapters.
        juce::String text = "127.0.0.1";
        for (const auto& a : juce::IPAddress::getAllAddresses (false))
            if (a != juce::IPAddress::local (false) && ! a.isIPv6)
            {
                text = a.toString();
                break;
            }
        addressTexture->Clear();
        addressTexture->Text (text.toRawUTF8(), Rect { 0.0f, 0.0f, 1.0f, 1.0f }, GetStyle().foregroundGrey, 1, 1);
    }
}

void PlenwireModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    hostApi->SetColour (0xff306022);
    DedoridModule::Render (panel, mouse, loop);
    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);

    if (! IsConnected() && ! IsStopped() && statusTexture != nullptr)
    {
        const Sprite status = panel.Sub (0.05f, 0.6f, 0.9f, 0.11f);
        hostApi->DrawSprite (status, statusTexture, 0.0f, 0.0f);
        // A press on the text retries the port (for example after another program let go).
        if (mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (status))
            Bind();
    }
    DrawTrackerNoteDisplay (display, *this, panel, mouse, (std::uint8_t) displayLowestNote);
    if (addressTexture != nullptr)
        hostApi->DrawSprite (panel.Sub (0.0f, 0.7f, 1.0f, 0.1f), addressTexture, 0.0f, 0.0f);
    if (delayTexture != nullptr)
    {
        // Drawn again only when the text changes (drawing costs a raster).
        const auto text = DelayText (networkDelayMs.load());
        if (text != shownDelay)
        {
            shownDelay = text;
            delayTexture->Clear();
            delayTexture->Text (text.c_str(), Rect { 0.0f, 0.0f, 1.0f, 1.0f }, GetStyle().foregroundGrey, 1, 1);
        }
        hostApi->DrawSprite (panel.Sub (0.0f, 0.8f, 1.0f, 0.1f), delayTexture, 0.0f, 0.0f);
    }
}

void PlenwireModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // The index is checked before it is used to read storedParameters.
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kNodeCount)
        return;
    const float value = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    const ModuleStyle& style = GetStyle();
    char text[32];
    switch (index)
    {
        case 0: texture->Knob (value, hovered, style, "?", nullptr, 0); break;
        case 2:
            // Maps 0..1 to -20..20 dB, rounded to the nearest whole number: 0.5 gives 0dB, 0.73
            // gives 9.2 and shows 9dB.
            std::snprintf (text, sizeof text, "%ddB", (int) std::floor (40.0f * value - 20.0f + 0.5f));
            texture->Knob (value, hovered, style, "INPUT GAIN", text, 41);
            break;
        case 6: texture->Knob (value, hovered, style, "GATE", nullptr, 101); break;
        // The temporary string lives until the Knob call returns, so its pointer is valid for that
        // call.
        case 8: texture->Knob (value, hovered, style, "NOISE FLOOR", NoiseFloorText (value).c_str(), 21); break;
        default: DedoridModule::DrawKnob (index, texture, hovered); break;
    }
}
