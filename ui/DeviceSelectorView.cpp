/*
 * Draws a two-pane device list with a detail box over it, and routes the mouse between the two.
 * The list base class asks DrawItem, ItemClicked and ItemCount for its rows, and these pass the
 * questions on to the model. On a frame, _Draw works out the detail box first, lets the list draw
 * with a mouse state that hides presses on the box, then draws the title and three selectors with
 * the real one. A choice in the list resets the title, the selector textures and the remembered
 * values, so that the next frame starts from the new device.
 */
#include "ui/DeviceSelectorView.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"


AbstractMIDIInputModule::DeviceSelectorView::DeviceSelectorView (ModuleAPI& hostApi, DeviceSelector& shown)
    : SlotMachineSelectorView (hostApi, shown, false), model (shown.module)
{
    paneCount = 2;
    titleTexture = api->CreateTexture (1);
    for (auto*& texture : selectorTextures)
        texture = api->CreateTexture (1);
    shadeTexture = api->CreateTexture (1);
    if (shadeTexture != nullptr)
    {
        auto& colour = shadeTexture->GetLayer (0);
        colour.SetColour (ColourFromARGB (kBackdropColour));
        colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

AbstractMIDIInputModule::DeviceSelectorView::~DeviceSelectorView() = default;

// The caller gets a newly allocated view as a plain pointer.
View* AbstractMIDIInputModule::DeviceSelectorView::Make (ModuleAPI& hostApi, DeviceSelector& shown)
{
    return new DeviceSelectorView (hostApi, shown);
}

// With no device a single blank is written in place of the name.
void AbstractMIDIInputModule::DeviceSelectorView::WriteTitle()
{
    if (titleTexture == nullptr)
        return;
    titleTexture->Clear();
    auto& colour = titleTexture->GetLayer (0);
    colour.SetColour (GreyColour (1.0f));
    colour.Text (model.device.empty() ? " " : model.device.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
}

bool AbstractMIDIInputModule::DeviceSelectorView::_Draw (const Sprite& sprite, const MouseState& mouse,
                                                          const KeyState& keys)
{
    // Must come before the first use of model, which refers to a module that may be gone.
    if (! SelectorAlive())
        return false;
    Sprite added;
    if (shadeTexture != nullptr)
        DrawTextureSprite (added, sprite, shadeTexture);

    // Reset on every frame, so that no box of an earlier device is left to catch the pointer.
    detailBox = {};
    bool overBox = false;
    if (! model.device.empty())
    {
        const Rect box = DeviceDetailBox (sprite.h, 1.0f, api->GetPixelsPerInch());
        // DeviceDetailBox answers relative to the view; the pointer test needs the sprite's own
        // coordinates.
        detailBox = { sprite.x + box.x, sprite.y + box.y, box.w, box.h };
        overBox = mouse.IsOver (detailBox);
    }
    // A press on the detail box belongs to its selectors, not to the list (which would close).
    MouseState listMouse = mouse;
    if (overBox)
    {
        listMouse.clicked = 0;
        listMouse.pressed = 0;
    }
    const bool listResult = ListView::_Draw (sprite, listMouse, keys);

    if (! model.device.empty() && model.enabled != nullptr)
    {
        // Without a host style the selectors are drawn with a default one.
        const ModuleStyle* style = api->GetStyle();
        const ModuleStyle plain;
        const ModuleStyle& look = style != nullptr ? *style : plain;
        Sprite box = sprite;
        box.x = detailBox.x;
        box.y = detailBox.y;
        box.w = detailBox.w;
        box.h = detailBox.h;
        if (titleTexture != nullptr)
            api->DrawTexture (box.Sub (0.0f, 0.0f, 1.0f, 0.25f), titleTexture, 0.0f, 0.0f);
        DedoridModule::SlotMachineSelector* shown[3] = { model.enabled.get(), model.programs.get(), model.channel.get() };
        // Half of what the scale leaves free: (1 - 0.9) / 2 = 0.05 on each side of a row.
        const float inset = (1.0f - kSelectorScale) * 0.5f;
        for (int i = 0; i < 3; ++i)
        {
            // The title has the top quarter; the selectors start at 0.25, 0.5 and 0.75.
            const Sprite row = box.Sub (0.0f, 0.25f * (float) (i + 1), 1.0f, 0.25f);
            shown[i]->Draw (*api, row.Sub (inset, inset, kSelectorScale, kSelectorScale), selectorTextures[(size_t) i],
                            mouse, look);
        }
        // Enabling a device or changing its channel changes the rows' greys.
        const int enabledNow = model.enabled->Get(), channelNow = model.channel->Get();
        if (enabledNow != shownEnabled || channelNow != shownChannel)
        {
            shownEnabled = enabledNow;
            shownChannel = channelNow;
            InvalidateRows();
        }
    }
    const bool pressing = mouse.clicked > 0 || mouse.pressed != 0;
    // False needs three things at once: the list answered false, a press is in progress and the
    // pointer is outside the box.
    return listResult || ! pressing || overBox;
}

bool AbstractMIDIInputModule::DeviceSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (texture == nullptr || selector == nullptr)
        return true;
    const auto text = model.RowText (index, pane);
    auto& colour = texture->GetLayer (0);
    // The grey comes from the model; the colour handed in is not used.
    colour.SetColour (GreyColour (model.RowGrey (index, pane)));
    colour.Text (text.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    return true;
}

bool AbstractMIDIInputModule::DeviceSelectorView::ItemClicked (int index, int pane, float)
{
    if (selector == nullptr)
        return false;
    // Choose comes first, because WriteTitle reads the device it may have changed.
    const bool handled = model.Choose (index, pane);
    // New selectors: their drums and textures start afresh.
    for (auto* texture : selectorTextures)
        if (texture != nullptr)
            texture->Clear();
    // Forgets the values last drawn, so the next frame compares the new selectors with -1.
    shownEnabled = shownChannel = -1;
    WriteTitle();
    InvalidateRows();
    return handled;
}

int AbstractMIDIInputModule::DeviceSelectorView::ItemCount (int pane)
{
    return selector != nullptr ? model.RowCount (pane) : 0;
}
