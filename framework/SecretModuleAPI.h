#pragma once

#include "framework/ModuleAPI.h"
#include "framework/ParameterSpot.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The host API a module, a module host processor or a view actually holds. It owns what
// belongs to one drawing client: a pool of 200 textures (each made when first handed out: a
// module uses a few, and every module and view has such an API), the sprite list, the
// parameter-spot list, the current sprite colour and the CPU timing of its slot. Every other operation is
// passed on to the main API unchanged, except that a slot argument of 0 means this API's own
// slot for the parameter, slot-setting, link-removal and hover operations.
//
// No lock of its own: the drawing state is used by the one thread that renders the module
// (under its processor's lock) or the view. Textures handed out die with the API.
class SecretModuleAPI final : public ModuleAPI
{
public:
    static constexpr int kPoolSize = 200;
    static constexpr int kFirstTexture = 7; // entries 0..6 stay empty: at most 193 textures

    // [message] `main` outlives this API (the controller's API; a view's main API).
    SecretModuleAPI (ModuleAPI& main, int slotIndex);
    ~SecretModuleAPI() override;

    int OwnSlot() const noexcept { return slot; }
    int TextureCount() const noexcept { return textureCount; }
    // Pool entry i (0 <= i < kPoolSize), made now when it was not handed out yet.
    SecretTexture& PoolEntry (int i);

    float GetModulatedParameter (int slot, int parameter, const DedoridFrame::Voice* voice, bool unused) noexcept override;
    float GetParameterValue (int slot, int parameter) noexcept override;
    ParameterBlock* SetParameterValue (int slot, int parameter, float value) override;
    float GetTime() noexcept override;
    TransportState* GetTransport() noexcept override;
    int AddShader (const ShaderSource& shader) override;
    Texture* LoadTexture (const std::string& pathOrAddress, int frame, int frameCount) override;
    Texture* NewTexture (int kind) override;
    Texture* NewLabelTexture (const char* label, const void* ignored) override;
    Texture* NewCaptionTexture (const char* text, const ModuleStyle* style) override;
    Texture* NewSettingsIconTexture (const void* ignored1, const void* ignored2) override;
    void SetColour (uint32_t argb) override;
    void DrawSprite (const Sprite& sprite, Texture* texture, float aspect, float depth) override;
    void DrawLines (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB) override;
    void DrawLinesFlagged (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB, int flags) override;
    std::unique_ptr<ModuleAPI> CreateModuleAPI() override;
    void ReportUnhandled (const void* a, const void* b, int64_t value) override;
    void Notify (const std::string& text) override;
    std::string TakeNotification() override;
    std::string GetProductName() override;
    bool IsSandboxed() override;
    bool IsStandalone() override;
    std::string LookupString (const std::string& key) override;
    void StoreString (const std::string& key, const std::string& value) override;
    void SetVerboseLog (int flag) override;
    void Log (std::string_view text, bool force) noexcept override;
    bool ReadLogByte (char* out) noexcept override;
    void BeginCpuTiming() noexcept override;
    void EndCpuTiming() noexcept override;
    float GetZero() noexcept override { return 0.0f; }
    std::atomic<float>* GetSlotCpuCounter (int slot) noexcept override;
    float GetCpuLoad() override;
    bool IsImportableFile (const std::string& pathOrExtension) override;
    std::string GetBookmarkPath (const std::string& name) override;
    std::string GetPatchesFolder() override;
    WindowsResourceLocation* CreateResourceLocation (const std::string& folderName, int flag) override;
    const std::vector<std::string>& GetResourceList (const std::string& kindName) override;
    void StartResourceDiscovery() override;
    void ListRepositories (std::vector<ResourceListEntry>& appendTo) override;
    bool DownloadPatchRepository (const std::string& location, ResourceListEntry& repository) override;
    void GetSlotIndex (int* out) noexcept override;
    const HostInfo* GetHostInfo() noexcept override;
    bool GetAudioSetup (int* rate, int* block) noexcept override;
    int GetHostLatency (int* blockSize, int* latency) noexcept override;
    int GetEngineWord() noexcept override;
    PatchInfo* GetPatchInfo() noexcept override;
    void SetPatchRows (int rows) noexcept override;
    SlotRecord* GetSlotRecord (int slot) noexcept override;
    SlotRecord* FindSlotRecord (int moduleId) noexcept override;
    void ListSlotRecords (std::map<int, SlotRecord*>& out) override;
    void RefreshPluginCatalogue() override;
    bool GetPluginScanStatus (std::string* text, int* count) override;
    bool AbortPluginScan() override;
    std::vector<PluginListEntry> GetPluginList (int kind) override;
    bool FindPlugin (const std::string& displayName, PluginListEntry& out) override;
    const std::vector<ParameterSpot>& GetParameterSpots() override { return spots; }
    bool CheckPluginList() override;
    int GetBlockIndex() noexcept override;
    void SetBlockIndex (int index) noexcept override;
    void RequestTransport (int request) noexcept override;
    void SetScrub (double seconds, bool apply) noexcept override;
    juce::CriticalSection* GetPlayerLock() noexcept override;
    bool IsPluginWindowOpen() noexcept override;
    void OpenInBrowser (const std::string& address) override;
    void QueueDownload (const std::string& address, const std::string& target, int flag) override;
    void PostPatchCommand (int slot, int kind, const std::string& text) override;
    void PostLoadCommand (const ChainLayout* node, int kind, const std::string& text) override;
    void PostMoveCommand (int position, const ChainLayout* node, int kind) override;
    void Hover (int parameter) override;
    void SetHover (int slot, int parameter) override;
    bool GetHover (int* slot, int* parameter) override;
    const std::string& GetHintText() override;
    void SetParameterName (int slot, int parameter, const std::string& name) override;
    void SetHintText (const std::string& text, int sticky) override;
    ModuleStyle* GetStyle() noexcept override;
    const ModuleStyle* GetStyle() const noexcept override;
    void GetViewSize (int* width, int* height) noexcept override;
    float GetPixelsPerInch() noexcept override;
    int GetUiStep() noexcept override;
    void ResetDrawList() override;
    const std::vector<Sprite>& GetSprites() override { return sprites; }
    Sprite* GetViewSprite (Sprite* out) override;
    Sprite* PlaceSprite (Sprite* out, const Sprite& parent, Rect& rectangle, float aspect) override;
    void AddSpriteAsIs (const Sprite& sprite) override;
    void DrawTexture (const Sprite& sprite, Texture* texture, float aspect, float depth) override;
    void DrawTextureAt (const Sprite& parent, Texture* texture, const Rect& rectangle, float aspect, float depth) override;
    void DrawTexturePlaced (const Sprite& parent, Texture* texture, const Rect& rectangle, float aspect) override;
    void AddSprite (const Sprite& sprite) override;
    void ForwardToOutputUnits (int64_t a, int64_t b, int64_t c) override;
    void GetColour (uint32_t* argb) override;
    void SetClip (float x, float y, float width, float height) override;
    Texture* NewImageTexture (const ImageBytes& bytes, int frame, int frameCount) override;
    Texture* CreateTexture (int kind) override;
    Texture* NewTextTexture (const char* text, const ModuleStyle* style) override;
    Texture* NewIconTexture (const char* svgPath, float x, float y, float width, float height) override;
    Texture* NewButtonTexture (const char* text, const ModuleStyle* style) override;
    Texture* NewLightButtonTexture (const char* text, const ModuleStyle* style) override;
    Texture* NewValueTexture (const char* text, const ModuleStyle* style, bool highlight) override;
    void InvalidateTextures() override;
    void SetDragState (int moduleId, const Sprite& sprite) override;
    bool GetDragState (int* moduleId, Sprite* sprite) override;
    void SetSlotColour (int slot, uint32_t argb) noexcept override;
    std::unique_ptr<DedoridQueue> NewQueue (int channels) override;
    const ChainLayout* GetChainLayout() noexcept override;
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
    void AddParameterSpot (int slot, int parameter, const Sprite& sprite) override;
    void AddParameterSpotAsIs (const ParameterSpot& spot) override;
    void SetInstrumentKind (int kind) noexcept override;
    int GetInstrumentKind() noexcept override;
    void SetInputGain (float decibels) noexcept override;
    float GetInputGain() noexcept override;
    void SetInputGate (float gate) noexcept override;
    float GetInputGate() noexcept override;
    void SetInputDynamics (float dynamics) noexcept override;
    float GetInputDynamics() noexcept override;
    void SetInputSensitivity (float sensitivity) noexcept override;
    float GetInputSensitivity() noexcept override;
    void SetInputBrightness (float brightness) noexcept override;
    float GetInputBrightness() noexcept override;
    void SetStringChannel (int string, int channel) noexcept override;
    int GetStringChannel (int string) noexcept override;
    void SetStringGate (int string, float gate) noexcept override;
    float GetStringGate (int string) noexcept override;
    void SetStringNote (int string, int note) noexcept override;
    int GetStringNote (int string) noexcept override;
    void SetInputSelector (int selector) noexcept override;
    void CopyPickedInput (float* target) noexcept override;

private:
    int Own (int slotArgument) const noexcept { return slotArgument == 0 ? slot : slotArgument; }
    // Decodes PNG, then JPEG, and copies strip `frame` of `frameCount` into a new image texture.
    Texture* TextureFromImageBytes (const void* data, size_t size, int frame, int frameCount);
    // The frame sprite, then a line strip of the given kind over the points.
    void AddLines (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB,
                   uint8_t kind);
    // The drawn textures' button body: outline and two gradient halves.
    static void DrawButtonBody (SecretTexture& texture);

    ModuleAPI* main;
    std::array<std::unique_ptr<SecretTexture>, kPoolSize> pool;
    int textureCount = kFirstTexture;
    uint32_t spriteColour = 0xFF000000u;
    int slot = 0;
    std::atomic<float>* cpuCounter = nullptr;
    int64_t timingStart = 0;
    std::vector<Sprite> sprites;
    std::vector<ParameterSpot> spots;
};

// The image shader index shared by every per-module API: obtained once, on first use, from
// `api`'s AddShader with an empty source and no owner, then kept for the rest of the run. [gl]
int ImageShaderIndex (ModuleAPI& api);

// The data folder's remote texture cache file for an address: "Temp/Textures/" and a hash of
// the whole address (so two addresses never share a file), keeping the address's extension. [any]
std::string RemoteTextureCachePath (const std::string& address);
