#pragma once

#include "framework/ModuleAPI.h"
#include "framework/ParameterSpot.h"
#include "framework/RealtimeLogQueue.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TonvexaInterface;
class DedoridEngine;
class DedoridPlayer;
class ResourceLists;
namespace juce
{
class PluginDescription;
}

// The host API's byte ring of log text, read by the on-screen console one byte at a time.
// Many threads write (modules, the audio thread, the controller); when the ring is full the
// oldest byte is dropped. Writers, the drop and each read take a short spin lock, so the drop
// never moves the read position under a reader; nothing allocates after construction. [any]
class LogRing
{
public:
    static constexpr int kSize = 100000; // a ring of n places holds n - 1 bytes

    LogRing() = default;
    LogRing (const LogRing&) = delete;
    LogRing& operator= (const LogRing&) = delete;

    // Pushes the bytes and, with lineEnd, a line feed, all under one lock so that lines of
    // different threads never interleave; drops the oldest bytes while the ring is full. [any]
    void Push (const char* bytes, size_t count, bool lineEnd = false) noexcept;
    // Takes one byte; false when the ring is empty. [any: the console]
    bool Read (char& out) noexcept;
    int NumReady() const noexcept { return fifo.getNumReady(); }

private:
    void Lock() noexcept;
    void Unlock() noexcept { busy.clear (std::memory_order_release); }

    juce::AbstractFifo fifo { kSize };
    char buffer[kSize] = {};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
};

// The view and patch state that the host API reads and the UI root and patch loaders keep
// current: hovered parameter, view size, display density, UI step and the current patch. The
// sprite server keeps the display part current while it draws, each field written with an
// atomic exchange: the view size in pixels and the screen's density on a display change, and
// the smoothed frame rate (at least 1) every frame into the UI step.
struct HostViewState
{
    std::atomic<int32_t> hoveredSlot { 0 };
    std::atomic<int32_t> hoveredParameter { 0 };
    std::atomic<int32_t> viewWidth { 1000 };
    std::atomic<int32_t> viewHeight { 700 };
    std::atomic<float> displayDensity { 200.0f }; // dots per inch
    std::atomic<int32_t> uiStep { 10 };           // frames per second
    PatchInfo patchInfo;
};

// The one full implementation of the host interface, embedded in the controller and built
// before the controller's other parts. It reaches the engine through the controller and
// player 0 through the engine. Its drawing operations do nothing and its texture operations
// answer no texture; the per-module APIs (SecretModuleAPI) do the drawing.
//
// Index arguments that address fixed tables (slots 0..99, parameters 0..99, strings 0..5)
// are range-checked: out of range answers 0 / none / false and changes nothing.
//
// Resources, repositories, downloads, plug-in lists, the plug-in scan and queued commands are
// in MotherModuleAPIResources.cpp.
class MotherModuleAPI final : public ModuleAPI
{
public:
    static constexpr int kSlotCount = 100;
    static constexpr int kNodeCount = 100;
    static constexpr int kNamedSlots = 36;
    static constexpr int kNamedParameters = 20;
    static constexpr const char* kVersion = "3.0.75";
    static constexpr const char* kReadmeText =
        "This folder contains user data for Korvane software. If you delete this folder, you will loose your "
        "Patches and settings.";

    // [message] Builds the state, then runs the start-up steps: writes "readme.txt" into the
    // data folder once, fills HostInfo and reads the import extensions ("sfz", "exs" and one
    // per "Import.<ext>.lua" script). `wrapperType` is the framework's wrapper type number.
    MotherModuleAPI (TonvexaInterface* controller, const std::string& productName, int wrapperType);
    ~MotherModuleAPI() override;

    // [message] For an API without a controller (tools, tests): the engine to reach.
    void AttachEngine (DedoridEngine* engineToUse) noexcept { attachedEngine = engineToUse; }

    HostViewState& GetViewState() noexcept { return viewState; }
    const std::vector<std::string>& GetImportExtensions() const noexcept { return importExtensions; }
    LogRing& GetLogRing() noexcept { return logRing; }
    // [any but real-time] Moves the lines real-time threads logged (Log) into the log ring;
    // the controller's tick, the console's reads and every other thread's Log call it. Answers
    // how many moved.
    int DrainRealtimeLog();
    // [any] Lines of real-time threads dropped because their queue was full.
    int GetDroppedRealtimeLines() const noexcept { return realtimeLog.GetDropped(); }
    // [gl] The shader list entry, or an empty one past the end.
    ShaderSource GetShader (int index);
    // [gl] Copies the shader list entry into `out`; false (out untouched) past the end.
    bool GetShader (int index, ShaderSource& out);
    // [message] The plug-in-window-open flag, set and cleared by the plug-in window commands.
    void SetPluginWindowOpen (bool open) noexcept { pluginWindowOpen.store (open ? 1 : 0); }
    // [any] The seven resource lists that resource discovery fills (GetResourceList reads them).
    ResourceLists& GetResourceLists();
    // [any] The plug-in display-name rule (GetPluginDisplayName in framework/).
    static juce::String GetPluginDisplayName (const juce::PluginDescription& description);
    // [any] Notify on the message thread: at once when called there, otherwise queued as a
    // command whose message the controller shows on its next tick (without a controller, as
    // for tools and tests of the bare API, the text is only logged).
    void PostNotification (const std::string& text);
    // [message] Keeps and shows a notification without logging it (Notify logs, then shows):
    // the last notification, the sticky hint and the list TakeShownNotifications reads.
    void ShowNotification (const std::string& text);
    // [any] Every notification shown since the previous call, oldest first (at most
    // kKeptNotifications; older ones are dropped). For the harness, which prints each one;
    // TakeNotification, the interface's, answers only the last one.
    std::vector<std::string> TakeShownNotifications();
    static constexpr std::size_t kKeptNotifications = 64;

    float GetModulatedParameter (int slot, int parameter, const DedoridFrame::Voice* voice, bool unused) noexcept override;
    float GetParameterValue (int slot, int parameter) noexcept override;
    ParameterBlock* SetParameterValue (int slot, int parameter, float value) override;
    float GetTime() noexcept override;
    TransportState* GetTransport() noexcept override;
    int AddShader (const ShaderSource& shader) override;
    Texture* LoadTexture (const std::string&, int, int) override { return nullptr; }
    Texture* NewTexture (int) override { return nullptr; }
    Texture* NewLabelTexture (const char*, const void*) override { return nullptr; }
    Texture* NewCaptionTexture (const char*, const ModuleStyle*) override { return nullptr; }
    Texture* NewSettingsIconTexture (const void*, const void*) override { return nullptr; }
    void SetColour (uint32_t) override {}
    void DrawSprite (const Sprite&, Texture*, float, float) override {}
    void DrawLines (const Sprite&, const float*, int, float, float, float) override {}
    void DrawLinesFlagged (const Sprite&, const float*, int, float, float, float, int) override {}
    std::unique_ptr<ModuleAPI> CreateModuleAPI() override;
    void ReportUnhandled (const void*, const void*, int64_t) override {}
    void Notify (const std::string& text) override;
    std::string TakeNotification() override;
    std::string GetProductName() override { return hostInfo.productName; }
    bool IsSandboxed() override { return false; }
    bool IsStandalone() override { return hostInfo.hostKind == 1; }
    std::string LookupString (const std::string& key) override;
    void StoreString (const std::string& key, const std::string& value) override;
    void SetVerboseLog (int flag) override { verbose.store (flag); }
    void Log (std::string_view text, bool force) noexcept override;
    bool ReadLogByte (char* out) noexcept override;
    void BeginCpuTiming() noexcept override {}
    void EndCpuTiming() noexcept override {}
    float GetZero() noexcept override { return 0.0f; }
    std::atomic<float>* GetSlotCpuCounter (int slot) noexcept override;
    float GetCpuLoad() override;
    // GetCpuLoad at a given high-resolution tick count. [message]
    float GetCpuLoadAt (int64_t nowTicks);
    bool IsImportableFile (const std::string& pathOrExtension) override;
    std::string GetBookmarkPath (const std::string& name) override;
    std::string GetPatchesFolder() override;
    WindowsResourceLocation* CreateResourceLocation (const std::string& folderName, int flag) override;
    const std::vector<std::string>& GetResourceList (const std::string& kindName) override;
    void StartResourceDiscovery() override;
    void ListRepositories (std::vector<ResourceListEntry>& appendTo) override;
    bool DownloadPatchRepository (const std::string& location, ResourceListEntry& repository) override;
    void GetSlotIndex (int* out) noexcept override;
    const HostInfo* GetHostInfo() noexcept override { return &hostInfo; }
    bool GetAudioSetup (int* rate, int* block) noexcept override;
    int GetHostLatency (int* blockSize, int* latency) noexcept override;
    int GetEngineWord() noexcept override;
    PatchInfo* GetPatchInfo() noexcept override { return &viewState.patchInfo; }
    void SetPatchRows (int rows) noexcept override { viewState.patchInfo.rows = rows; }
    SlotRecord* GetSlotRecord (int slot) noexcept override;
    SlotRecord* FindSlotRecord (int moduleId) noexcept override;
    void ListSlotRecords (std::map<int, SlotRecord*>& out) override;
    void RefreshPluginCatalogue() override;
    bool GetPluginScanStatus (std::string* text, int* count) override;
    bool AbortPluginScan() override;
    std::vector<PluginListEntry> GetPluginList (int kind) override;
    bool FindPlugin (const std::string& displayName, PluginListEntry& out) override;
    const std::vector<ParameterSpot>& GetParameterSpots() override { return noSpots; }
    bool CheckPluginList() override { return true; }
    int GetBlockIndex() noexcept override;
    void SetBlockIndex (int index) noexcept override;
    void RequestTransport (int request) noexcept override;
    void SetScrub (double seconds, bool apply) noexcept override;
    juce::CriticalSection* GetPlayerLock() noexcept override;
    bool IsPluginWindowOpen() noexcept override { return pluginWindowOpen.load() != 0; }
    void OpenInBrowser (const std::string& address) override;
    void QueueDownload (const std::string& address, const std::string& target, int flag) override;
    void PostPatchCommand (int slot, int kind, const std::string& text) override;
    void PostLoadCommand (const ChainLayout* node, int kind, const std::string& text) override;
    void PostMoveCommand (int position, const ChainLayout* node, int kind) override;
    // [gl, under the player lock] Queues the move of a module to member `memberIndex` of the
    // chain node `chain` (a node of the current layout); the command makes that member when
    // the node has fewer children. Not part of the module interface: the views reach it
    // through the UI root.
    void PostMoveToMember (int moduleId, const ChainLayout* chain, int memberIndex);
    // [gl] Queues the load of `text` (as PostLoadCommand of kind 6) into member `memberIndex`
    // of the node `chain` (a node of the current layout); the command makes that member under
    // the player lock when the node has fewer children. Reached through the UI root, like
    // PostMoveToMember.
    void PostLoadIntoMember (const ChainLayout* chain, int memberIndex, const std::string& text);
    void Hover (int parameter) override { SetHover (0, parameter); }
    void SetHover (int slot, int parameter) override;
    bool GetHover (int* slot, int* parameter) override;
    const std::string& GetHintText() override;
    void SetParameterName (int slot, int parameter, const std::string& name) override;
    void SetHintText (const std::string& text, int sticky) override;
    ModuleStyle* GetStyle() noexcept override { return &style; }
    const ModuleStyle* GetStyle() const noexcept override { return &style; }
    void GetViewSize (int* width, int* height) noexcept override;
    float GetPixelsPerInch() noexcept override { return viewState.displayDensity.load (std::memory_order_relaxed); }
    int GetUiStep() noexcept override { return viewState.uiStep.load (std::memory_order_relaxed); }
    void ResetDrawList() override {}
    const std::vector<Sprite>& GetSprites() override { return noSprites; }
    Sprite* GetViewSprite (Sprite* out) override;
    Sprite* PlaceSprite (Sprite* out, const Sprite& parent, Rect& rectangle, float aspect) override;
    void AddSpriteAsIs (const Sprite&) override {}
    void DrawTexture (const Sprite&, Texture*, float, float) override {}
    void DrawTextureAt (const Sprite&, Texture*, const Rect&, float, float) override {}
    void DrawTexturePlaced (const Sprite&, Texture*, const Rect&, float) override {}
    void AddSprite (const Sprite&) override {}
    void ForwardToOutputUnits (int64_t a, int64_t b, int64_t c) override;
    void GetColour (uint32_t* argb) override;
    void SetClip (float x, float y, float width, float height) override;
    Texture* NewImageTexture (const ImageBytes&, int, int) override { return nullptr; }
    Texture* CreateTexture (int) override { return nullptr; }
    Texture* NewTextTexture (const char*, const ModuleStyle*) override { return nullptr; }
    Texture* NewIconTexture (const char*, float, float, float, float) override { return nullptr; }
    Texture* NewButtonTexture (const char*, const ModuleStyle*) override { return nullptr; }
    Texture* NewLightButtonTexture (const char*, const ModuleStyle*) override { return nullptr; }
    Texture* NewValueTexture (const char*, const ModuleStyle*, bool) override { return nullptr; }
    void InvalidateTextures() override {}
    void SetDragState (int moduleId, const Sprite& sprite) override;
    bool GetDragState (int* moduleId, Sprite* sprite) override;
    void SetSlotColour (int slot, uint32_t argb) noexcept override;
    std::unique_ptr<DedoridQueue> NewQueue (int channels) override;
    // [gl, message] The current chain layout. The tree stays alive until this thread calls
    // again, on any controller's API (each thread keeps a shared reference to the last tree it was given), so a walk
    // within the caller's call is safe even while an edit publishes a new tree; never keep the
    // pointer or a node of it across frames: keep module ids and look them up again, or take
    // ShareChainLayout.
    const ChainLayout* GetChainLayout() noexcept override;
    // [any but audio] A shared reference to the current chain layout (empty without player).
    std::shared_ptr<const ChainLayout> ShareChainLayout() const;
    ParameterBlock* GetStoredParameters (int slot) noexcept override;
    ParameterBlock* GetLiveParameters (int slot) noexcept override;
    void RememberParameters (int slot) noexcept override;
    int GetSlotSetting (int slot, int index) noexcept override;
    void SetSlotSetting (int slot, int index, int value) noexcept override;
    void LocateLinkTarget (int* slot, int* parameter, const ModulationNode* node) noexcept override;
    bool IsLinkTarget (const ModulationNode* node) noexcept override;
    void RemoveLink (int slot, int parameter) override;
    bool LinkParameters (int slotA, int parameterA, int slotB, int parameterB) override;
    bool CheckParameterGraph() override;
    void AddParameterSpot (int, int, const Sprite&) override {}
    void AddParameterSpotAsIs (const ParameterSpot&) override {}
    void SetInstrumentKind (int kind) noexcept override { instrumentKind = kind; }
    int GetInstrumentKind() noexcept override { return instrumentKind; }
    void SetInputGain (float v) noexcept override { inputGain = v; }
    float GetInputGain() noexcept override { return inputGain; }
    void SetInputGate (float v) noexcept override { inputGate = v; }
    float GetInputGate() noexcept override { return inputGate; }
    void SetInputDynamics (float v) noexcept override { inputDynamics = v; }
    float GetInputDynamics() noexcept override { return inputDynamics; }
    void SetInputSensitivity (float v) noexcept override { inputSensitivity = v; }
    float GetInputSensitivity() noexcept override { return inputSensitivity; }
    void SetInputBrightness (float v) noexcept override { inputBrightness = v; }
    float GetInputBrightness() noexcept override { return inputBrightness; }
    void SetStringChannel (int string, int channel) noexcept override;
    int GetStringChannel (int string) noexcept override;
    void SetStringGate (int string, float gate) noexcept override;
    float GetStringGate (int string) noexcept override;
    void SetStringNote (int string, int note) noexcept override;
    int GetStringNote (int string) noexcept override;
    void SetInputSelector (int selector) noexcept override;
    void CopyPickedInput (float* target) noexcept override;

private:
    DedoridEngine* Engine() const noexcept;
    DedoridPlayer* Player() const noexcept;
    void RunStartUpSteps (int wrapperType);
    // [any but real-time] A refused piece of outside content (framework/RefusalReport.h): the
    // line "Error: <text>" to the log file and the console, then <text> as a notification,
    // shown at once on the message thread (and without a controller), else on the
    // controller's next tick.
    void ReportRefusalLine (std::string_view text);

    TonvexaInterface* controller = nullptr;
    DedoridEngine* attachedEngine = nullptr;
    ModuleStyle style;
    // Instrument settings: plain words, written and read without a lock.
    int instrumentKind = 0;
    float inputGain = 0.0f;
    float inputGate = 0.14f;
    float inputDynamics = 0.33f;
    float inputSensitivity = 0.5f;
    float inputBrightness = 0.0f;
    int stringChannels[6] { 7, 6, 5, 4, 3, 2 };
    float stringGates[6] { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f };
    std::atomic<int> verbose { 0 };
    LogRing logRing;
    // Log lines of real-time threads, waiting for DrainRealtimeLog (the log ring's lock may be
    // held by a thread that copies a long text: a real-time thread must not wait for it).
    RealtimeLogQueue realtimeLog;
    Sprite dragSprite = Sprite::FromSize (1, 1);
    int dragModuleId = 0;
    int64_t lastCpuRead = 0;
    float lastCpuLoad = 0.0f;
    HostInfo hostInfo;
    std::vector<std::string> importExtensions;
    std::string lastNotification;
    std::mutex shownLock; // the shown notifications: shown on one thread, taken on another
    std::vector<std::string> shownNotifications;
    std::atomic<uint8_t> pluginWindowOpen { 0 };
    std::string parameterNames[kNamedSlots][kNamedParameters];
    std::string hintText;
    bool hintSticky = false;
    std::mutex shaderLock;
    std::vector<ShaderSource> shaders;
    HostViewState viewState;
    // LookupString / StoreString use the controller's settings map; an API without a
    // controller (tools, tests) keeps its own here, one mutex for every thread.
    std::mutex settingsLock;
    std::map<std::string, std::string> settings;
    std::vector<Sprite> noSprites;
    std::vector<ParameterSpot> noSpots;
    // Resource lists, discovery thread and handed-out lists (MotherModuleAPIResources.cpp);
    // made on first use, declared last so that the discovery thread stops first.
    struct ResourceState;
    ResourceState& Resources();
    std::mutex resourceStateLock;
    std::shared_ptr<ResourceState> resourceState;
};
