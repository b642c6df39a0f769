#pragma once

#include "framework/ModulationNode.h"
#include "ui/View.h"

#include <array>
#include <cstdint>
#include <memory>

class RenderLoop;
class TonvexaInterface;

// The base of the views that show the processor of one player slot (the view factory's kind 3).
// The view holds the processor alive for its whole life and keeps a copy of each parameter's
// node as it was last drawn, so that a panel redraws a knob only when its node changed.
// Views of this family are never opened on their own: the modules, graph and module views make
// one per shown module and drive it every frame through Frame. Everything runs on the GL
// thread. [gl]
class PluginView : public View
{
public:
    static constexpr int kNodeCount = 256;

    // [gl] Every node a plain value node holding 0.
    PluginView (ModuleAPI& hostApi, std::shared_ptr<VSTHostProcessor> processorToShow, int slotToShow);
    // Releases the processor, then the view's own API.
    ~PluginView() override;

    VSTHostProcessor* GetProcessor() override { return processor.get(); }
    void OnClose() override {}
    // Keeps the sprite and clears the first-frame flag; true.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    int GetSlot() const noexcept { return slot; }
    bool IsFirstFrame() const noexcept { return firstFrame != 0; }
    const ModulationNode& GetNodeCopy (int index) const noexcept { return nodes[(size_t) index]; }

protected:
    std::array<ModulationNode, kNodeCount> nodes {};
    Sprite sprite;
    std::uint8_t firstFrame = 1;
    std::int32_t slot = 0;
    std::shared_ptr<VSTHostProcessor> processor;
};

// The view through which a module draws its panel. On the first frame that draws it lets the
// module lay out its panel, then every frame has the module host draw the module into the
// processor's own host API and moves those sprites and parameter spots, in the module's order,
// after the view's own into the view's API, from where the driving view copies them on.
// A module whose processor has not been prepared for audio shows nothing, except the patch's
// settings module, which is shown before any audio runs. The view never slides in and never
// closes itself. [gl]
class MeridiaPluginView : public PluginView
{
public:
    // The name of the module that is drawn before its processor is prepared.
    static constexpr const char* kPatchSettingsName = "Patch Settings";

    // [gl] The controller is not used; the root is passed on to the module's drawing.
    MeridiaPluginView (ModuleAPI& hostApi, RenderLoop& root, TonvexaInterface* controller,
                       std::shared_ptr<VSTHostProcessor> processorToShow, int slotToShow);

    // Keeps the second rectangle (the module's row in its chain header's list) for DrawFrame.
    bool Frame (const Sprite& sprite, const Sprite& second, const MouseState& mouse, const KeyState& keys) override;
    // The module's frame as described above; always true.
    bool DrawFrame (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    bool IsSetupPending() const noexcept { return setupPending != 0; }

private:
    RenderLoop& root;
    Sprite second;
    std::uint8_t setupPending = 1;
};
