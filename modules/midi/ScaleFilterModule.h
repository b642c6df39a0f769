#pragma once

// "Scale Filter": passes the notes whose pitch falls on a tone of the chosen scale (root C..B,
// mode 0 chromatic, 1 major, 2 minor; any other mode holds every note back). Unlike the other
// note filters a note is also admitted after its onset, in the block its pitch first rounds
// into the scale (as an onset, with its own id). Switching the filter off empties both frames
// and passes the input unchanged. Works behind any tracker.

#include "modules/midi/NoteFilterModule.h"

#include <atomic>
#include <string>

class ScaleFilterModule : public NoteFilterModule
{
public:
    static constexpr int kMajorMask = 0xAB5; // degrees 0, 2, 4, 5, 7, 9, 11
    static constexpr int kMinorMask = 0x5AD; // degrees 0, 2, 3, 5, 7, 8, 10

    // [message or loader] Root 0 (C), mode 1 (major), then the load data.
    ScaleFilterModule (ModuleAPI& api, const LoadData& data);
    ~ScaleFilterModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override; // [audio]
    bool Save (ByteBuffer& out) override;                              // [message]
    bool Load (const LoadData& data) override;                         // [message]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Whether a pitch passes the scale of root and mode.
    static bool InScale (float pitch, int root, int mode) noexcept;

    // Written by the selectors on the GL thread, read once per block. Relaxed: single values.
    std::atomic<int> root { 0 };
    std::atomic<int> mode { 1 };

    // Both selectors are lit while notes pass, else on hover.
    struct ScaleSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit ScaleSelector (ScaleFilterModule& m) : module (&m) {}
        float GetHighlight (const Sprite& sprite, const MouseState& mouse) override;
        ScaleFilterModule* module;
    };
    struct RootSelector : ScaleSelector
    {
        using ScaleSelector::ScaleSelector;
        int GetCount() override { return 12; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module->root.store (value, std::memory_order_relaxed); }
        int Get() override { return module->root.load (std::memory_order_relaxed); }
    };
    struct KeySelector : ScaleSelector
    {
        using ScaleSelector::ScaleSelector;
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module->mode.store (value, std::memory_order_relaxed); }
        int Get() override { return module->mode.load (std::memory_order_relaxed); }
    };

    RootSelector rootSelector { *this };
    KeySelector keySelector { *this };

private:
    Texture* selectorTextures[2] = {};
};
