#pragma once

#include "framework/KorvModule.h"
#include "framework/ModulationNode.h"
#include "framework/PanelLayout.h"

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

    // [message] Writes one parameter into the module's settings: "key : 0.50" (two decimals,
    // '.' whatever the locale), or for a link "key : Cable" and a block naming the target's
    // "host" slot and "parameter".
    void SaveParameterCable (ByteBuffer& out, const std::string& key, int index);

    // [gl] Pass their arguments unchanged to the host API's line operations.
    void DrawSprite (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB);
    void DrawSpriteAt (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB,
                       int flags);

    // [gl] A toggle button bound to a parameter (the default panel's bypass button). Its
    // drawing and click handling belong to the parameter controls; until then it draws
    // nothing and handles no click.
    void DrawParameterButton (const Sprite& area, Texture* texture, int parameter, int state, int code,
                              const MouseState& mouse);

    // An option selector shown as a rolling column of items. The order of the virtual
    // operations is binding (the destructor is the fourth). Drawing of the plain look, the drum
    // and clicks belong to the selector drum; until then the plain DrawBackground and DrawItem
    // draw nothing.
    struct SlotMachineSelector
    {
        int configuredRows = 3; // visible rows as configured
        int rows = 3;           // current rows, copied from configuredRows on re-initialising

        SlotMachineSelector() = default;
        SlotMachineSelector (const SlotMachineSelector&) = delete;
        SlotMachineSelector& operator= (const SlotMachineSelector&) = delete;

        /* 0 */ virtual void DrawBackground (Texture* texture, const ModuleStyle& style);
        /* 1 */ virtual void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style);
        /* 2 */ virtual float GetHighlight (const Sprite& sprite, const MouseState& mouse);
        /* 3 */ virtual ~SlotMachineSelector() = default;
        /* 4 */ virtual int GetCount() = 0;
        /* 5 */ virtual std::string GetItemText (int index) = 0;
        /* 6 */ virtual bool OnClick (const Sprite& sprite, const MouseState& mouse) { return false; }
        /* 7 */ virtual void Set (int value) = 0;
        /* 8 */ virtual int Get() = 0;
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
