#pragma once

#include "ui/View.h"

#include <cstdint>
#include <memory>
#include <string>

class RenderComponent;

// One module of the patch on its own, filling the rack's content area: the module's panel view
// draws the module, and this view adds a light that follows the pointer and pulses on the first
// beat of every bar while the transport plays. The view closes itself on the first frame after
// the patch changed (another name, or the same patch loaded again). It reads the patch only
// under a try-lock of the player lock and skips a frame rather than wait for it. 't' slides the
// modules view's content, here as there. It reports no processor and leaves the mouse to the
// views below. [gl]
class ModuleView : public View
{
public:
    static constexpr std::uint16_t kSlideKey = 't';
    static constexpr float kFlingShare = 0.25f;
    static constexpr float kLightScale = 0.95f;
    static constexpr float kLightOffset = 0.0475f;
    static constexpr float kLightBeatDistance = 0.175f;
    static constexpr float kLightDistance = 0.125f;

    // [gl] The scale is kept as the rack passes it; no drawing uses it.
    ModuleView (ModuleAPI& hostApi, RenderComponent& root, int slot, float scale);
    ~ModuleView() override;

    VSTHostProcessor* GetProcessor() override { return nullptr; }
    bool CapturesMouse() override { return false; }
    // The frame described above; false once the patch changed.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // The beat of the bar that lights the pointer: floor(beat + 0.5) modulo 4 while playing,
    // else 3. [any]
    static int BeatIndex (bool playing, double beat) noexcept;

    View* GetPanelView() const noexcept { return panel.get(); }

private:
    struct ViewRelease
    {
        void operator() (View* view) const noexcept;
    };

    RenderComponent& root;
    std::string patchName;
    std::int32_t patchGeneration = 0;
    std::int32_t slot = 0;
    float scale = 0.85f;
    std::unique_ptr<View, ViewRelease> panel;
};
