#pragma once

// The device view of a MIDI input module: pane 0 lists the devices of its device selector
// ("No MIDI Controller" and "Any MIDI Controller" as blank rows), bright where the entry is in
// effect; choosing a device makes it the device being configured, whose channels pane 1 lists
// and whose enabled, program-change and channel selectors the detail box shows beside the list.
// Choosing a channel records it and opens the device. Over everything lies a translucent black
// backdrop. The rows' texts, greys and choices are the module's DeviceViewModel.
//
// The module may go while the view is open (a patch change): the view then closes on its next
// frame without touching it (SlotMachineSelectorView's slot check). [gl]

#include "modules/midi/AbstractMIDIInputModule.h"
#include "ui/SlotMachineSelectorView.h"

#include <array>

class AbstractMIDIInputModule::DeviceSelectorView : public SlotMachineSelectorView
{
public:
    static constexpr std::uint32_t kBackdropColour = 0xD0000000u;
    static constexpr float kSelectorScale = 0.9f;

    // [gl] The view over the module's device selector, opening with its current choice selected.
    DeviceSelectorView (ModuleAPI& hostApi, DeviceSelector& selector);
    ~DeviceSelectorView() override;

    // The maker the user interface installs (AbstractMIDIInputModule::SetDeviceViewMaker).
    static View* Make (ModuleAPI& hostApi, DeviceSelector& selector);

    // Backdrop, list, detail box. Answers true when the list did, when no press is in progress
    // or when the pointer is over the detail box.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    // Pane 0 chooses the device to configure, pane 1 its channel (see the class note); the view
    // stays open.
    bool ItemClicked (int index, int pane, float x) override;
    int ItemCount (int pane) override;

    // The device being configured (empty: none) and its selectors.
    const DeviceViewModel& GetModel() const noexcept { return model; }
    // The detail box of the last frame in view pixels (empty while no device is configured).
    const Rect& GetDetailBox() const noexcept { return detailBox; }

private:
    void WriteTitle();

    DeviceViewModel model;
    Texture* titleTexture = nullptr;
    std::array<Texture*, 3> selectorTextures {};
    Texture* shadeTexture = nullptr;
    Rect detailBox;
    // The enabled and channel choices last drawn: the rows are drawn again when one changes.
    int shownEnabled = -1;
    int shownChannel = -1;
};
