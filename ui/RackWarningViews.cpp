/*
 * Builds and draws the message boxes that offer a download. The constructor writes its texts over
 * the textures WarningView made and keeps the address; _Draw then lays those textures out each
 * frame and turns a click into an opened page, a closed box or both. Its result is the close
 * signal: true keeps the box, false ends it.
 */
#include "ui/RackWarningViews.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/ViewLight.h"

std::string RackDownloads::Setting (ModuleAPI& api, const char* key, const char* fallback)
{
    auto value = api.LookupString (key);
    return value.empty() ? std::string (fallback) : value;
}

DownloadPluginWarningView::DownloadPluginWarningView (ModuleAPI& hostApi, RenderLoop& root, const std::string& text,
                                                      const std::string& description, const std::string& buttonText,
                                                      const std::string& downloadAddress)
    : WarningView (hostApi, &root, text), address (downloadAddress)
{
    const ColourRGBA textGrey = GreyColour (kTextGrey);
    const Rect whole { 0.0f, 0.0f, 1.0f, 1.0f };
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
    okButton = api->NewButtonTexture (buttonText.c_str(), api->GetStyle());
    // The whole message once more, centred over the line layout WarningView wrote.
    if (messageTexture != nullptr)
    {
        auto& layer = messageTexture->GetLayer (0);
        layer.SetColour (textGrey);
        if (! text.empty())
            layer.Text (text.c_str(), whole.x, whole.y, whole.w, whole.h, kTextFlags, kTextFont);
    }
    // An empty description adds no text, but the layer's colour is still set.
    if (secondLine != nullptr)
    {
        auto& layer = secondLine->GetLayer (0);
        layer.SetColour (textGrey);
        if (! description.empty())
            layer.Text (description.c_str(), whole.x, whole.y, whole.w, whole.h, kTextFlags, kTextFont);
    }
    // Only the colour changes here; neither the message nor the description is written to this
    // line.
    if (thirdLine != nullptr)
        thirdLine->GetLayer (0).SetColour (textGrey);
}

bool DownloadPluginWarningView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    AddPointerLight (*api, mouse, kLightValue, kLightValue);

    Sprite added;
    DrawTextureSprite (added, sprite, background);
    const Sprite box = BoxOf (sprite);
    // The three cells are stacked without gaps, from 0.1 to 0.85 of the box height. The button
    // starts at 0.8, so it overlaps the last cell and is drawn after it.
    DrawTextureSprite (added, box.Sub (0.05f, 0.1f, 0.9f, 0.25f), messageTexture);
    DrawTextureSprite (added, box.Sub (0.05f, 0.35f, 0.9f, 0.25f), secondLine);
    DrawTextureSprite (added, box.Sub (0.05f, 0.6f, 0.9f, 0.25f), thirdLine);

    // A click already consumed elsewhere does not count, so it neither opens the page nor closes
    // the box.
    const bool click = mouse.consumed == 0 && mouse.clicked > 0;
    if (okButton != nullptr)
    {
        const Sprite button = ButtonOf (box);
        DrawTextureSprite (added, button, okButton);
        // The hit test uses the same rectangle the button was drawn in. Without a button texture
        // this branch is skipped and a click just closes the box.
        if (click && mouse.IsOver (button))
        {
            api->OpenInBrowser (address);
            return false;
        }
    }
    return ! click;
}

// Both settings are read once, while the base is constructed, so a later change does not reach a
// box already open. The button text is a fixed constant.
EffectsPackageWarningView::EffectsPackageWarningView (ModuleAPI& hostApi, RenderLoop& root, const std::string& text)
    : DownloadPluginWarningView (
          hostApi, root, text,
          RackDownloads::Setting (hostApi, RackDownloads::kEffectsDescriptionKey, RackDownloads::kEffectsDescription),
          RackDownloads::kEffectsButton,
          RackDownloads::Setting (hostApi, RackDownloads::kEffectsAddressKey, RackDownloads::kEffectsAddress))
{
}
