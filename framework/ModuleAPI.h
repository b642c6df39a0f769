#pragma once

#include "framework/DedoridFrame.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace juce { class CriticalSection; }

class Texture;
struct Sprite;
struct Rect;
struct ModuleStyle;
struct TransportState;
struct ParameterBlock;
struct ModulationNode;
struct SlotRecord;
struct ChainLayout;
struct ParameterSpot;
struct DedoridQueue;
class WindowsResourceLocation;

// The host record: product name, version ("3.0.75") and host kind (1 standalone, 2 VST,
// 3 VST3, 4 AU, 5 AUv3, 0 any other wrapper). Built once by the main API.
struct HostInfo
{
    std::string productName;
    std::string version;
    int32_t hostKind = 0;
};

// The controller's record of the current patch.
struct PatchInfo
{
    std::string name;          // patch name or path
    int32_t serial = 0;        // new for every patch load
    int32_t rows = 2;          // rows of the rack
    int32_t maximizedSlot = 0; // 0 = none
    int32_t builtIn = 0;       // 1 for patches built in code
};

// One entry of the main API's shader list; the renderer fetches entries by index.
struct ShaderSource
{
    std::string source;
    const void* owner = nullptr; // opaque to the API
};

// One plug-in of an engine plug-in list, as the host API hands it out.
struct PluginListEntry
{
    std::string displayName;
    std::string fileOrIdentifier;
    std::string manufacturer;
    std::string category;
};

// Five texts. A patch repository uses the first for its name, the second for the last group
// queued from it and the third for its location.
struct ResourceListEntry
{
    std::string texts[5];
};

// Encoded image bytes (PNG or JPEG) in memory.
struct ImageBytes
{
    const void* data = nullptr;
    size_t size = 0;
};

// The root of the host interface.
struct KorvAPI
{
    KorvAPI() = default;
    KorvAPI (const KorvAPI&) = delete;
    KorvAPI& operator= (const KorvAPI&) = delete;
    virtual ~KorvAPI() = default;
};

// The one interface through which modules, module host processors and views reach the rest of
// the system. MotherModuleAPI (one per controller) implements every non-drawing operation;
// SecretModuleAPI (one per processor or view) owns a client's textures, sprites, parameter
// spots and CPU timing and passes everything else on.
//
// BINARY INTERFACE: external module libraries are handed a ModuleAPI pointer and call it only
// through its table of virtual operations. The operations below must stay declared in exactly
// this order, with these argument and result types; never insert, remove or reorder one, and
// never add an overload (tests/ModuleAPITableTests.cpp pins every position).
//
// Conventions: a slot is a player slot 0..99; a parameter is a node index 0..99 of a slot's
// parameter block. Operations that index fixed tables range-check their indexes and answer
// 0 / none / false (changing nothing) when they are out of range. Texts are UTF-8. Colours are
// ARGB words (alpha in the top byte). Owned results come back as std::unique_ptr, except the
// resource location, which the caller deletes through its virtual destructor.
struct ModuleAPI : KorvAPI
{
    ~ModuleAPI() override = default;

    // --- Parameters and transport -------------------------------------------------------------
    // [audio] Live node value for a voice; the bool is not used.
    virtual float GetModulatedParameter (int slot, int parameter, const DedoridFrame::Voice* voice, bool unused) noexcept = 0;
    // [audio] Live node value at the current beat-clock time.
    virtual float GetParameterValue (int slot, int parameter) noexcept = 0;
    // [any] Writes the stored node (value clamped to 0..1, NaN ignored); answers the slot's
    // stored block, or none for an index out of range.
    virtual ParameterBlock* SetParameterValue (int slot, int parameter, float value) = 0;
    // [any] The engine's clamped beat clock.
    virtual float GetTime() noexcept = 0;
    // [any] The engine's transport record.
    virtual TransportState* GetTransport() noexcept = 0;
    // [gl] Appends a shader to the shader list; answers its index.
    virtual int AddShader (const ShaderSource& shader) = 0;

    // --- Textures and drawing (per-module API; the main API answers none / does nothing) -----
    // [gl] Loads a PNG/JPEG file or remote address; strip `frame` of `frameCount`.
    virtual Texture* LoadTexture (const std::string& pathOrAddress, int frame, int frameCount) = 0;
    virtual Texture* NewTexture (int kind) = 0;
    virtual Texture* NewLabelTexture (const char* label, const void* ignored) = 0;
    virtual Texture* NewCaptionTexture (const char* text, const ModuleStyle* style) = 0;
    virtual Texture* NewSettingsIconTexture (const void* ignored1, const void* ignored2) = 0;
    virtual void SetColour (uint32_t argb) = 0;
    virtual void DrawSprite (const Sprite& sprite, Texture* texture, float aspect, float depth) = 0;
    // [gl] The frame sprite, then a line strip over `count` y values inside it.
    virtual void DrawLines (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB) = 0;
    virtual void DrawLinesFlagged (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB, int flags) = 0;

    // --- Host services -------------------------------------------------------------------------
    // [message] A new per-module API for slot 0 (views make one each).
    virtual std::unique_ptr<ModuleAPI> CreateModuleAPI() = 0;
    // [any] An empty hook; default paths of modules call it with nulls.
    virtual void ReportUnhandled (const void* a, const void* b, int64_t value) = 0;
    // [message] Logs, keeps and shows a notification.
    virtual void Notify (const std::string& text) = 0;
    virtual std::string TakeNotification() = 0;
    virtual std::string GetProductName() = 0;
    virtual bool IsSandboxed() = 0;
    virtual bool IsStandalone() = 0;
    // [any] The controller's settings map.
    virtual std::string LookupString (const std::string& key) = 0;
    virtual void StoreString (const std::string& key, const std::string& value) = 0;
    virtual void SetVerboseLog (int flag) = 0;
    // [any, audio] Writes the text and a line feed to the log ring when forced or verbose;
    // allocates nothing and never waits long.
    virtual void Log (std::string_view text, bool force) noexcept = 0;
    // [message] Takes one byte of the log ring; false when it is empty.
    virtual bool ReadLogByte (char* out) noexcept = 0;
    // [audio] Slot CPU timing around a module's work.
    virtual void BeginCpuTiming() noexcept = 0;
    virtual void EndCpuTiming() noexcept = 0;
    virtual float GetZero() noexcept = 0;
    // [any] The player's CPU counter of the slot (milliseconds), or none out of range.
    virtual std::atomic<float>* GetSlotCpuCounter (int slot) noexcept = 0;
    // [message] Summed slot load since the previous call.
    virtual float GetCpuLoad() = 0;
    virtual bool IsImportableFile (const std::string& pathOrExtension) = 0;

    // --- Resources (answers of later work: see MotherModuleAPI.h) ------------------------------
    virtual std::string GetBookmarkPath (const std::string& name) = 0;
    virtual std::string GetPatchesFolder() = 0;
    virtual WindowsResourceLocation* CreateResourceLocation (const std::string& folderName, int flag) = 0;
    virtual const std::vector<std::string>& GetResourceList (const std::string& kindName) = 0;
    virtual void StartResourceDiscovery() = 0;
    virtual void ListRepositories (std::vector<ResourceListEntry>& appendTo) = 0;
    virtual bool DownloadPatchRepository (const std::string& location, ResourceListEntry& repository) = 0;

    // --- Engine, patch and slot records ---------------------------------------------------------
    virtual void GetSlotIndex (int* out) noexcept = 0;
    virtual const HostInfo* GetHostInfo() noexcept = 0;
    virtual bool GetAudioSetup (int* rate, int* block) noexcept = 0;
    virtual int GetHostLatency (int* blockSize, int* latency) noexcept = 0;
    virtual int GetEngineWord() noexcept = 0;
    virtual PatchInfo* GetPatchInfo() noexcept = 0;
    virtual void SetPatchRows (int rows) noexcept = 0;
    virtual SlotRecord* GetSlotRecord (int slot) noexcept = 0;
    virtual SlotRecord* FindSlotRecord (int moduleId) noexcept = 0;
    virtual void ListSlotRecords (std::map<int, SlotRecord*>& out) = 0;

    // --- Plug-in lists -----------------------------------------------------------------------
    virtual void RefreshPluginCatalogue() = 0;
    virtual bool GetPluginScanStatus (std::string* text, int* count) = 0;
    virtual bool AbortPluginScan() = 0;
    virtual std::vector<PluginListEntry> GetPluginList (int kind) = 0;
    virtual bool FindPlugin (const std::string& displayName, PluginListEntry& out) = 0;
    virtual const std::vector<ParameterSpot>& GetParameterSpots() = 0;
    virtual bool CheckPluginList() = 0;

    // --- Transport words -----------------------------------------------------------------------
    virtual int GetBlockIndex() noexcept = 0;
    virtual void SetBlockIndex (int index) noexcept = 0;
    virtual void RequestTransport (int request) noexcept = 0;
    virtual void SetScrub (double seconds, bool apply) noexcept = 0;
    virtual juce::CriticalSection* GetPlayerLock() noexcept = 0;
    virtual bool IsPluginWindowOpen() noexcept = 0;

    // --- Commands and downloads ------------------------------------------------------------
    virtual void OpenInBrowser (const std::string& address) = 0;
    virtual void QueueDownload (const std::string& address, const std::string& target, int flag) = 0;
    virtual void PostPatchCommand (int slot, int kind, const std::string& text) = 0;
    virtual void PostLoadCommand (const ChainLayout* node, int kind, const std::string& text) = 0;
    virtual void PostMoveCommand (int position, const ChainLayout* node, int kind) = 0;

    // --- Hover, hints and names --------------------------------------------------------------
    virtual void Hover (int parameter) = 0;
    virtual void SetHover (int slot, int parameter) = 0;
    virtual bool GetHover (int* slot, int* parameter) = 0;
    virtual const std::string& GetHintText() = 0;
    virtual void SetParameterName (int slot, int parameter, const std::string& name) = 0;
    virtual void SetHintText (const std::string& text, int sticky) = 0;
    virtual ModuleStyle* GetStyle() noexcept = 0;
    virtual const ModuleStyle* GetStyle() const noexcept = 0;

    // --- View and sprites ----------------------------------------------------------------------
    virtual void GetViewSize (int* width, int* height) noexcept = 0;
    virtual float GetPixelsPerInch() noexcept = 0;
    virtual int GetUiStep() noexcept = 0;
    virtual void ResetDrawList() = 0;
    virtual const std::vector<Sprite>& GetSprites() = 0;
    virtual Sprite* GetViewSprite (Sprite* out) = 0;
    // [gl] Child of `parent` at the fractional rectangle; the per-module API first turns a
    // negative height into an upward extent (changing the caller's rectangle).
    virtual Sprite* PlaceSprite (Sprite* out, const Sprite& parent, Rect& rectangle, float aspect) = 0;
    virtual void AddSpriteAsIs (const Sprite& sprite) = 0;
    virtual void DrawTexture (const Sprite& sprite, Texture* texture, float aspect, float depth) = 0;
    virtual void DrawTextureAt (const Sprite& parent, Texture* texture, const Rect& rectangle, float aspect, float depth) = 0;
    virtual void DrawTexturePlaced (const Sprite& parent, Texture* texture, const Rect& rectangle, float aspect) = 0;
    virtual void AddSprite (const Sprite& sprite) = 0;
    virtual void ForwardToOutputUnits (int64_t a, int64_t b, int64_t c) = 0;
    virtual void GetColour (uint32_t* argb) = 0;
    virtual void SetClip (float x, float y, float width, float height) = 0;
    virtual Texture* NewImageTexture (const ImageBytes& bytes, int frame, int frameCount) = 0;
    virtual Texture* CreateTexture (int kind) = 0;
    virtual Texture* NewTextTexture (const char* text, const ModuleStyle* style) = 0;
    virtual Texture* NewIconTexture (const char* svgPath, float x, float y, float width, float height) = 0;
    virtual Texture* NewButtonTexture (const char* text, const ModuleStyle* style) = 0;
    virtual Texture* NewLightButtonTexture (const char* text, const ModuleStyle* style) = 0;
    virtual Texture* NewValueTexture (const char* text, const ModuleStyle* style, bool highlight) = 0;
    virtual void InvalidateTextures() = 0;
    virtual void SetDragState (int moduleId, const Sprite& sprite) = 0;
    virtual bool GetDragState (int* moduleId, Sprite* sprite) = 0;

    // --- Slot records, parameter banks and links -------------------------------------------
    virtual void SetSlotColour (int slot, uint32_t argb) noexcept = 0;
    virtual std::unique_ptr<DedoridQueue> NewQueue (int channels) = 0;
    virtual const ChainLayout* GetChainLayout() noexcept = 0;
    virtual ParameterBlock* GetStoredParameters (int slot) noexcept = 0;
    virtual ParameterBlock* GetLiveParameters (int slot) noexcept = 0;
    virtual void RememberParameters (int slot) noexcept = 0;
    virtual int GetSlotSetting (int slot, int index) noexcept = 0;
    virtual void SetSlotSetting (int slot, int index, int value) noexcept = 0;
    virtual void LocateLinkTarget (int* slot, int* parameter, const ModulationNode* node) noexcept = 0;
    virtual bool IsLinkTarget (const ModulationNode* node) noexcept = 0;
    virtual void RemoveLink (int slot, int parameter) = 0;
    virtual bool LinkParameters (int slotA, int parameterA, int slotB, int parameterB) = 0;
    virtual bool CheckParameterGraph() = 0;
    virtual void AddParameterSpot (int slot, int parameter, const Sprite& sprite) = 0;
    virtual void AddParameterSpotAsIs (const ParameterSpot& spot) = 0;

    // --- Instrument settings (setter before getter) ------------------------------------------
    virtual void SetInstrumentKind (int kind) noexcept = 0;
    virtual int GetInstrumentKind() noexcept = 0;
    virtual void SetInputGain (float decibels) noexcept = 0;
    virtual float GetInputGain() noexcept = 0;
    virtual void SetInputGate (float gate) noexcept = 0;
    virtual float GetInputGate() noexcept = 0;
    virtual void SetInputDynamics (float dynamics) noexcept = 0;
    virtual float GetInputDynamics() noexcept = 0;
    virtual void SetInputSensitivity (float sensitivity) noexcept = 0;
    virtual float GetInputSensitivity() noexcept = 0;
    virtual void SetInputBrightness (float brightness) noexcept = 0;
    virtual float GetInputBrightness() noexcept = 0;
    virtual void SetStringChannel (int string, int channel) noexcept = 0;
    virtual int GetStringChannel (int string) noexcept = 0;
    virtual void SetStringGate (int string, float gate) noexcept = 0;
    virtual float GetStringGate (int string) noexcept = 0;
    virtual void SetStringNote (int string, int note) noexcept = 0;
    virtual int GetStringNote (int string) noexcept = 0;
    virtual void SetInputSelector (int selector) noexcept = 0;
    // [any] Copies the player's 256 picked-input floats to target + 1.
    virtual void CopyPickedInput (float* target) noexcept = 0;
};
