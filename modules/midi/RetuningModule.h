#pragma once

// "Retuning" / "Microtonal": in generated mode each semitone key counted from a key centre
// becomes the next degree of an equal division of the period (range, 12 semitones) into N steps
// (6 … 18); each degree's parameter (0 … 19) moves it up to one step either way (0.5 = none)
// and its third float is the degree's switch (off mutes the notes on it). Once a tuning file or
// a saved file tuning has been loaded, the member MicrotonalModule does the frame processing
// and saving for good (file mode).

#include "framework/DedoridModule.h"
#include "framework/FlatIntMap.h"
#include "modules/midi/MicrotonalModule.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;

class RetuningModule : public DedoridModule
{
public:
    static constexpr int kDegreeCount = 20;

    struct RootSelector : DedoridModule::SlotMachineSelector
    {
        explicit RootSelector (RetuningModule& m) : module (m) {}
        int GetCount() override { return 65; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override { return module.keyCentre.load() - 28; }
        RetuningModule& module;
    };
    struct NumNotesInScaleSelector : DedoridModule::SlotMachineSelector
    {
        explicit NumNotesInScaleSelector (RetuningModule& m) : module (m) {}
        int GetCount() override { return 13; }
        std::string GetItemText (int index) override { return std::to_string (index + 6); }
        void Set (int value) override;
        int Get() override { return module.notesInScale.load() - 6; }
        RetuningModule& module;
    };
    struct ScaleRangeSelector : DedoridModule::SlotMachineSelector
    {
        explicit ScaleRangeSelector (RetuningModule& m) : module (m) {}
        int GetCount() override { return 7; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override { return 0; }
        RetuningModule& module;
    };

    // [message or loader] N 12, key centre 40, range 12, the 20 degrees at 0.5 and on, then
    // the settings.
    RetuningModule (ModuleAPI& api, const LoadData& data);

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [message] File mode: the member's saved tuning; else "notesInScale", "keyCenter" and the
    // switched-on degrees as "pcD".
    bool Save (ByteBuffer& out) override;
    // [message] A "file" or "cents 1" entry goes to the member; else the generated form. A
    // "notesInScale" outside 6 … 18 keeps the current N.
    bool Load (const LoadData& data) override;
    // [message] Handed to the member; its answer unchanged.
    std::string TakeResource (const std::string& path) override;

    // [gl] The base's set-up and the wheel's background: a disc with twelve marks.
    void SetupPanel (const std::string& caption) override;
    // [gl] The import button (a click asks the host to browse for "*.scl,*.kbm" for this slot);
    // in file mode the member's tuning strip; else the notes and root selectors and the wheel,
    // one dot per degree that a press picks up and a drag moves (dropped in the middle: off).
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] A degree's dot: "x" when off, the note name (N = 12) or its cents above the key
    // centre; no label for a linked or modulated degree.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] Angle (radians, clockwise from the top) and radius of degree d's dot on the wheel.
    struct DotPlace
    {
        float angle = 0.0f;
        float radius = 0.0f;
    };
    DotPlace DotOf (int degree) noexcept;
    // [any] The value and switch of a degree dragged to (x, y) in fractions of the wheel.
    struct DragResult
    {
        float value = 0.5f;
        bool on = true;
    };
    DragResult DragTo (int degree, float x, float y) const noexcept;
    // [gl] The degree being dragged, -1 when none.
    int DraggedDegree() const noexcept { return draggedDegree; }

    // [audio or gl] Pitch of a (fractional) key in generated mode.
    float MapPitch (float x) noexcept;
    // [any] Degree 0 … N-1 of a pitch.
    int DegreeOf (float pitch) const noexcept;
    bool DegreeOn (int degree) const noexcept;
    bool IsFileMode() const noexcept { return microtonal.IsActive(); }
    MicrotonalModule& Microtonal() noexcept { return microtonal; }
    bool Played (int degree) const noexcept { return played[degree].load (std::memory_order_relaxed) != 0; }

    std::atomic<int> notesInScale { 12 };
    std::atomic<int> keyCentre { 40 };
    std::atomic<float> scaleRange { 12.0f };
    RootSelector rootSelector { *this };
    NumNotesInScaleSelector notesSelector { *this };
    ScaleRangeSelector rangeSelector { *this };

private:
    // [message or gl] Every degree a plain value node at 0.5, switched on, slot setting 3.
    void ResetDegrees();
    float KeyPitch (int key) noexcept;
    void StartVoice (const DedoridFrame::Voice& v, float pressure) noexcept;
    void PushVoice (DedoridFrame::Voice& out, const DedoridFrame::Voice& in) noexcept;

    DedoridFrame output;
    FlatIntMap<DedoridFrame::kMaxVoices> voiceMap; // output id -> input id
    MicrotonalModule microtonal;
    std::atomic<std::uint8_t> played[100] {};

    // [gl] Panel state.
    void DragDegree (const Sprite& wheel, const MouseState& mouse);
    Texture* importTexture = nullptr;
    Texture* selectorTextures[2] {};
    Texture* wheelTexture = nullptr;
    int importLook = -1;         // the hover state the import button was drawn in
    int draggedDegree = -1;
    bool dragUnlinked = false;   // the dragged degree's link has been removed
    std::atomic<bool> relabelDegrees { false }; // key centre or N changed: redraw the dots' labels
};
