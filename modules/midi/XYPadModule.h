#pragma once

// "XY Pad": a two-axis controller whose parameters 0 (X) and 1 (Y) other modules' parameters
// follow through cables. While the user drags on the pad, X and Y follow the pointer; on
// release the path becomes a gesture that X and Y replay along the life of every note that
// reads them, one point per 128-sample block (recorded nodes, types 100 and 101). Notes and
// audio pass through; nothing is saved.
//
// The pad's four nodes are written whole into the stored parameter block on the GL thread at
// the end of each drawn frame; the player's copy of the stored block carries them to the audio
// thread, so an evaluation never sees a half-made node. The trails they read are kept in two
// buffers (XYPadState) so that recording never rewrites points a node reads.
//
// Threads: Process on the audio thread (the displayed voice's age only); Render on the GL thread.

#include "framework/DedoridModule.h"
#include "framework/XYPadState.h"

#include <array>
#include <atomic>

class XYPadModule : public DedoridModule
{
public:
    static constexpr int kRole = 5; // slot setting of parameters 0 and 1

    // [message or loader] X and Y at 1.0, parameters 2 and 3 constant 1.0, roles set.
    explicit XYPadModule (ModuleAPI& api);
    ~XYPadModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                       // [audio]
    void Prepare (uint8_t channels, int sampleRate, int blockSize) override;                // [message]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;                                // [any]

    // [gl] The pad's square for a panel sprite.
    static Sprite PadOf (const Sprite& panel) noexcept;
    // [gl] The pad's own nodes (published as parameters 0..3 at the end of every Render).
    const ModulationNode& Node (int i) const noexcept { return nodes[(size_t) (i & 3)]; }
    const XYPadState& Trail() const noexcept { return trail; }
    int GestureState() const noexcept { return gestureState; }

private:
    void Publish() noexcept;

    std::atomic<int> sampleRate { 0 };
    int gestureState = -1; // -1 idle, 0 recording a gesture that began with a press on the pad
    XYPadState trail;
    std::array<ModulationNode, 4> nodes {};
    // Relaxed: a display value, one int written per block.
    std::atomic<int> displayedAge { 0 };
};
