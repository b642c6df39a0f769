#pragma once

// "Durezodure": a panel-only preview of a sound stage. Three pucks sit on a stage; puck 0 can be
// dragged while a chain holds modules, and the drag is recorded as a trail that the puck replays
// (forward, then backward) in time with the transport. Frames and audio pass unchanged and
// nothing is saved.
//
// The engine is kept only to read the published transport position; the occupancy of player
// 0's slots is read from the slot records' module ids. Both are atomics: the GL thread reads them
// without locks.

#include "framework/DedoridModule.h"
#include "framework/XYPadState.h"

class EngineServices;

namespace Durezodure
{
class DurezodureModule : public DedoridModule
{
public:
    static constexpr int kPucks = 3;
    static constexpr int kPrivateNodes = 100;

    struct Puck
    {
        XYPadState trail; // position (currentX, currentY, y up), points, recording flag (active)
    };

    // [message] Pucks at (0.3, 0.5), (0.5, 0.5), (0.7, 0.5), each with a one-point trail.
    DurezodureModule (ModuleAPI& api, EngineServices& engine);
    ~DurezodureModule() override;

    void Prepare (std::uint8_t, int sampleRate, int) override { rate = sampleRate; }
    void SetupPanel (const std::string& caption) override; // [gl]
    using DedoridModule::Render;
    // [gl] Stage, puck selection and recording, trails, pucks, caption and parameter controls.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] A puck's replayed position for transport block `phase` (y up): the trail forward
    // then backward, one point per block; (0.5, 0.5) without points.
    static PointF AnimatedPosition (const XYPadState& trail, int phase) noexcept;
    // [gl] The stage area within a panel.
    static Sprite StageOf (const Sprite& panel) noexcept;
    // [gl] The 0.2 × 0.2 square of the stage centred on a position (y up).
    static Sprite PuckSquare (const Sprite& stage, PointF position) noexcept;

    const Puck& GetPuck (int k) const noexcept { return pucks[k]; }
    int GetSelectedPuck() const noexcept { return selected; }
    const ModulationNode& GetPrivateNode (int i) const noexcept { return nodes[i]; }
    Texture* GetCaptionTexture() const noexcept { return captionTexture; }
    Texture* GetStageTexture() const noexcept { return stageTexture; }

private:
    // [gl] Whether slot n of player 0 holds a module.
    bool SlotHoldsModule (int n) noexcept;
    int Phase() const noexcept;

    EngineServices& engine;
    DedoridFrame output;
    int rate = 0;
    Texture* stageTexture = nullptr;
    Texture* captionTexture = nullptr;
    Texture* spareTextures[2] {};
    ModulationNode nodes[kPrivateNodes];
    int selected = -1;
    Puck pucks[kPucks];
};
} // namespace Durezodure
