#pragma once

#include "framework/KorvModule.h"
#include "framework/ModulationNode.h"
#include "framework/PanelLayout.h"
#include "render/SmoothValue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct ParameterBlock;
struct DedoridQueue;

// 1 instrument, 2 audio effect, 3 MIDI effect, 6 tracker.
using PluginKind = int32_t;

// The one base implementation of KorvModule: every module kind derives from it and overrides
// only what it needs. A module that overrides nothing passes note frames and audio through,
// saves nothing, takes no resources and draws the default panel.
//
// Its parameters are the nodes 0..19 of its slot's stored (edited) and live (published)
// parameter blocks, read through the pointers taken at construction; it never writes the live
// block. Threads are those of KorvModule.
struct DedoridModule : KorvModule
{
    static constexpr int kKnobCount = 24;
    static constexpr int kParameterCount = 20;
    static constexpr int kNodeCount = 100;

    ModuleAPI* hostApi = nullptr;          // the same object as KorvModule::api
    PluginKind pluginKind = 0;
    ParameterBlock* storedParameters = nullptr;
    ModulationNode drawnNodes[kNodeCount]; // each stored node as its knob was last drawn
    ParameterBlock* liveParameters = nullptr;
    Texture* knobTextures[kKnobCount] = {};
    Texture* upperPanel = nullptr;         // the panel background (caption, icon)
    Texture* lowerPanel = nullptr;         // the panel fill
    std::unique_ptr<DedoridQueue> audioQueue; // none by default; threaded variants make one
    float switchDisplay = 0.0f;            // last drawn state of the chain switch (parameter 0)
    float bypassDisplay = 0.0f;            // last drawn state of the bypass button (parameter 7)
    std::atomic<bool> stopRequested { false };
    // Channels of the last audio block (1 mono, 2 stereo, 8 eight channels, 0 other formats,
    // -1 no frame); written by the host processor after every audio call.
    std::atomic<int32_t> channelCount { 1 };
    int32_t laidOutChannelCount = 1;       // channel count the panel was last laid out for
    std::string caption;

    // [message or loader] Takes the slot's parameter blocks from the host API, makes the two
    // panel textures and then the 24 knob textures (a full texture pool leaves them empty).
    DedoridModule (ModuleAPI& api, PluginKind kind);
    ~DedoridModule() override;

    // [any] The slot index the module's host API answers.
    int OwnSlot() const noexcept;
    // [audio] Whether the block being processed is rendered offline (the engine's transport
    // record): work handed to another thread is then waited for within the block.
    bool IsRenderingOffline() const noexcept;

    float GetParameterValue (int index, bool live) noexcept override;
    void SetParameterValue (int index, float value) override;
    void ObserveFrame (const DedoridFrame*) noexcept override {}
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    DedoridFrame* ProcessAudio (DedoridAudioBlock*, DedoridFrame* frame) noexcept override { return frame; }
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    std::string GetDisplayName() override { return {}; }
    bool Stop() override;
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    bool Save (ByteBuffer&) override { return false; }
    bool Load (const LoadData&) override { return false; }
    bool LoadState (const void*, int) override { return false; }
    std::string TakeResource (const std::string& path) override;
    bool ProcessWorkerBlock (int, MonoBuffer*) override { return false; }
    bool Run (std::atomic<bool>* keepRunning) override;
    void Prepare (uint8_t, int, int) override {}
    void* Reserved18() override;
    bool AcceptsHex() override { return false; }
    bool RequiresHex() override { return false; }
    bool WantsDeepAudio() override { return false; }
    bool ProducesAudio() override { return false; }
    bool ShapeHarmonics (float, float, float, float, int, const DedoridFrame::Voice*, float*, float*, int64_t&, int&,
                         float&) noexcept override
    {
        return false;
    }
    DedoridFrame* ProcessBuffer (float* samples, int count) override;
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext*) noexcept override
    {
        return ProcessAudio (block, frame);
    }
    void Reserved26() override {}
    int Reserved27() override { return 0; }
    bool PreRender (const Sprite&, const MouseState&, const KeyState&) override { return false; }
    void RenderOverlay (const Sprite&, const MouseState&, RenderLoop&) override {}
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    int Reserved31 (const Sprite&, const MouseState&) override { return 0; }
    bool IsParameterModified (int index) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    void DrawKnobValue (int index, Texture* texture, bool hovered, const std::string& label, int flags) override;
    const ModuleStyle& GetStyle() override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    bool WantsView (bool flag) override { return ! flag; }

    // [gl] A knob face of parameter `index` showing `shown` (0..1) with the caller's value text
    // and `steps` positions (0: continuous); a linked parameter gets the link look with `label`.
    void DrawKnobWithText (int index, Texture* texture, bool hovered, const char* label, const std::string& valueText,
                           float shown, int steps);

    // [message] Writes one parameter into the module's settings: "key : 0.50" (two decimals,
    // '.' whatever the locale), or for a link "key : Cable" and a block naming the target's
    // "host" slot and "parameter".
    void SaveParameterCable (ByteBuffer& out, const std::string& key, int index);

    // [gl] Pass their arguments unchanged to the host API's line operations.
    void DrawSprite (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB);
    void DrawSpriteAt (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB,
                       int flags);

    // --- the standard controls of a panel (GL thread, inside Render) -------------------------
    // Each works on the stored node of the parameter number; `shade` is the drawn sprite's
    // depth (its lit or raised look). Parameter numbers outside the knob textures draw no
    // texture; outside the block they do nothing.

    // [gl] A toggle button: reports the hover, toggles the node on a click (ToggleParameter),
    // draws the pressed face into the texture while the button is down over it and draws the
    // texture fitted square into the rectangle, lit while the node is above 0.5. True in the
    // frame the button went down.
    bool DrawToggleButton (const Sprite& rectangle, Texture* texture, int parameter, char symbol, const MouseState& mouse);
    // [gl] The same, drawn with the caller's shade.
    bool DrawParameterButton (const Sprite& rectangle, Texture* texture, int parameter, float shade, char symbol,
                              const MouseState& mouse);
    // [gl] The button of parameter 0 at the bottom of the panel, placed by the panel's width
    // (1.5, 2, 3 or 4 units; other widths draw nothing), smaller when `compact`; registered as
    // parameter 0's spot.
    void DrawPanelLayout (const Sprite& panel, const MouseState& mouse, bool compact, char symbol);
    // [gl] A square knob placed by the panel's width (the alternate placement for the second
    // knob of narrow panels), dragged when `handleDrag`, drawn with its knob texture and
    // registered as the parameter's spot.
    void DrawParameterKnob (const Sprite& panel, const MouseState& mouse, int parameter, bool alternate,
                            bool handleDrag, float shade);
    // [gl] A small button in the top-right corner, lit while `phase` is at least 0 and its
    // fractional part below 0.2 (a phase running through whole numbers makes it blink).
    void DrawParameterSwitch (const Sprite& panel, const MouseState& mouse, int parameter, float phase);
    // [gl] A knob at the caller's fractions of the panel (fitted square), dragged, drawn and
    // registered; answers DragParameter's result.
    bool DrawParameterSprite (const Sprite& panel, const MouseState& mouse, int parameter, float x, float y, float w,
                              float h, float shade);

    // An option selector shown as a rolling column of items, a drum (Draw). The order of the
    // virtual operations is binding (the destructor is the fourth). The drum state lives in the
    // non-virtual members after them.
    struct SlotMachineSelector
    {
        int configuredRows = 1; // visible rows as configured
        int rows = 1;           // current rows, copied from configuredRows on re-initialising
        // The drum is set up for the current item. Cleared (with an exchange, from any place
        // that knows the selector's value changed elsewhere) to have the next Draw read the
        // value and set the drum up again; Draw sets it.
        std::atomic<std::uint8_t> initialised { 0 };
        // The drum's position in rows: item i is drawn in row i + position.
        SmoothValue scroll;
        // The item the drum was last set up for or settled on; -1 before the first set-up.
        int currentItem = -1;

        SlotMachineSelector() noexcept;
        SlotMachineSelector (const SlotMachineSelector&) = delete;
        SlotMachineSelector& operator= (const SlotMachineSelector&) = delete;

        // [gl] The plain look: clears the texture and fills it with the style's panel grey.
        /* 0 */ virtual void DrawBackground (Texture* texture, const ModuleStyle& style);
        // [gl] The plain look of item `row` at drum position `offset`: its text in the band
        // (row + offset) / rows, bright in the middle row.
        /* 1 */ virtual void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style);
        /* 2 */ virtual float GetHighlight (const Sprite& sprite, const MouseState& mouse);
        /* 3 */ virtual ~SlotMachineSelector() = default;
        /* 4 */ virtual int GetCount() = 0;
        /* 5 */ virtual std::string GetItemText (int index) = 0;
        /* 6 */ virtual bool OnClick (const Sprite& sprite, const MouseState& mouse) { return false; }
        /* 7 */ virtual void Set (int value) = 0;
        /* 8 */ virtual int Get() = 0;

        // [gl] One frame of the drum in `rectangle`: an unconsumed click over it goes to
        // OnClick first (true ends the frame there); the drum is set up for `item` (-1: Get())
        // when not initialised; the texture is drawn (lit by GetHighlight) and redrawn only
        // when empty, moved or settled; left drags roll it with momentum, a click steps one item
        // (left: next, right: previous, wrapping); an item it comes to rest on goes to Set.
        void Draw (ModuleAPI& api, const Sprite& rectangle, Texture* texture, const MouseState& mouse,
                   const ModuleStyle& style, int item = -1);
        // [any] Has the next Draw set the drum up again (for a value changed elsewhere).
        void Invalidate() noexcept { initialised.exchange (0); }

    private:
        // [gl] Background and the items in view at the current position.
        void DrawDrum (Texture* texture, const ModuleStyle& style);
    };

    // The dark look: a label panel behind, the middle row bright and the others dimmed.
    struct DarkSlotMachineSelector : SlotMachineSelector
    {
        void DrawBackground (Texture* texture, const ModuleStyle& style) override;
        void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style) override;
    };

private:
    // The frame of the last ProcessBuffer call: its result may name it, so it lives until the
    // next call.
    std::unique_ptr<DedoridFrame> processBufferFrame;
};
