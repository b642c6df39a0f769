/*
 * Draws the network panel and edits its LAN address. SetupPanel writes the fixed titles and the
 * first image of the address field; Render draws the two selectors and, unless the destination is
 * this computer, the field. Keys typed over the field go through TypeKeys into lanAddress and
 * redraw the field's texture, and Render passes the text to SetAddress only once the pointer has
 * left.
 */
#include "modules/midi/NetworkModule.h"

#include "framework/ModuleAPI.h"
#include "framework/PowerSaving.h"
#include "render/Colour.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

namespace network_module_panel_detail
{
constexpr int kBackspace = 8;
constexpr float kTextGrey = 0.7f;
} // namespace network_module_panel_detail

PanelLayout& NetworkModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 1.5f;
    out.colourWord = 0xFF000000u; // no kind
    return out;
}

void NetworkModule::SetupPanel (const std::string& newCaption)
{
    namespace detail = network_module_panel_detail;
    DedoridModule::SetupPanel (newCaption);
    if (upperPanel != nullptr)
    {
        auto& layer = upperPanel->GetLayer (0);
        layer.SetColour (GreyColour (detail::kTextGrey));
        layer.Text ("BEAM", 0.0f, 0.5f, 1.0f, 0.5f, 1, 1);
    }
    if (lowerPanel != nullptr)
    {
        auto& layer = lowerPanel->GetLayer (0);
        layer.SetColour (GreyColour (detail::kTextGrey));
        layer.Text ("TO", 0.0f, 0.11f, 1.0f, 0.15f, 1, 1);
    }
    if (spareTexture != nullptr)
    {
        spareTexture->Clear();
        auto& layer = spareTexture->GetLayer (0);
        layer.SetColour (GreyColour (0.0f));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    // Needed here because Render only stamps this texture, and TypeKeys redraws it only after a
    // key that changed the text.
    DrawAddressField (lanAddress);
}

void NetworkModule::DrawAddressField (const std::string& text)
{
    DrawAddressFieldInto (addressTexture, text);
}

void NetworkModule::DrawAddressFieldInto (Texture* texture, const std::string& text)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    auto& colour = texture->GetLayer (0);
    colour.SetColour (GreyColour (0.7f));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    // The layer keeps one current colour, so it is changed between the fill and the text; text in
    // the fill's grey would not show.
    colour.SetColour (GreyColour (0.2f));
    colour.Text (text.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
}

void NetworkModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    // While this panel is drawn the interface may rest when the pointer does: the module keeps
    // sending without it.
    PowerSaving::SetAllowed (true);
    DedoridModule::Render (panel, mouse, loop);

    const ModuleStyle& style = GetStyle();
    outputSelector.Draw (*hostApi, panel.SubF (0.0f, 0.2f, 1.0f, 0.1f), outputTexture, mouse, style);
    destinationSelector.Draw (*hostApi, panel.SubF (0.0f, 0.4f, 1.0f, 0.1f), destinationTexture, mouse, style);
    // Choice 0 is this computer and needs no field; returning here also keeps the keys from being
    // claimed.
    if (destinationSelector.Get() <= 0)
        return;

    const Sprite field = panel.SubF (0.0f, 0.5f, 1.0f, 0.1f);
    const bool hovered = mouse.IsOver (field);
    hostApi->DrawSprite (field, addressTexture, 0.0f, hovered ? 1.0f : 0.0f);
    // Hovering acts as the focus, without a click. If a final 123 is shortened to 12, datagrams
    // still go to the old address until the pointer leaves. The same step gives the server choice
    // its address, which DestinationSelector::Set leaves alone.
    if (hovered)
        TypeKeys (keys);
    else if (address != lanAddress)
        SetAddress (lanAddress); // a typed address takes effect once the pointer leaves the field
}

void NetworkModule::TypeKeys (const KeyState& keys)
{
    namespace detail = network_module_panel_detail;
    keys.ClaimTyping();
    for (const auto& key : keys)
    {
        // The field takes digits, dots and backspace while the pointer is over it, even when
        // it is full: other panels must not act on them too.
        if (key.keyCode == detail::kBackspace || key.character == '.' || (key.character >= '0' && key.character <= '9'))
            key.consumed = 1;
        // Taken anew for each key, since earlier keys of the same frame may have changed the
        // length: with 14 characters and two digits waiting, the first fits and the second is
        // refused.
        const bool room = (int) lanAddress.size() < kLanAddressLength;
        if (key.keyCode == detail::kBackspace)
        {
            if (lanAddress.empty())
                continue;
            lanAddress.pop_back();
        }
        else if (key.character == '.' && room && (lanAddress.empty() || lanAddress.back() != '.'))
            lanAddress.push_back ('.');
        else if (key.character >= '0' && key.character <= '9' && room)
            lanAddress.push_back ((char) key.character);
        else
            continue;
        DrawAddressField (lanAddress);
    }
}
