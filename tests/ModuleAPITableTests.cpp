/*
 * Pins the positions of the virtual functions of ModuleAPI and KorvModule, since a module library
 * compiled elsewhere calls them by position and not by name. Two tables list the operations in
 * order, and a test for each compares a row's index with its place in the list. RecordingAPI then
 * plays the host: its overrides note their own number and return an empty result. The last test
 * loads a real library, hands it that object and compares the recorded numbers with the expected
 * calls. The ModuleAPI list and the numbers in RecordingAPI have to be changed together.
 */
#include <gtest/gtest.h>
#include "tonvexa_test_binaries.h"

#include "framework/DedoridQueue.h"
#include "framework/KorvModule.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterSpot.h"
#include "render/Sprite.h"
#include "tests/VirtualTable.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

// The order of ModuleAPI's virtual operations is a binary interface towards external module
// libraries. These tests pin the table entry of every operation (Itanium C++ ABI: the
// destructor fills entries 0 and 1) and call the API from a library built on its own.
namespace module_api_table_tests
{
using tonvexa::test::VirtualIndex;
using Entry = tonvexa::test::VirtualEntry;

// The declared order, one line per operation, setter before getter.
const Entry moduleApiOrder[] = {
    { "GetModulatedParameter", VirtualIndex (&ModuleAPI::GetModulatedParameter) },
    { "GetParameterValue", VirtualIndex (&ModuleAPI::GetParameterValue) },
    { "SetParameterValue", VirtualIndex (&ModuleAPI::SetParameterValue) },
    { "GetTime", VirtualIndex (&ModuleAPI::GetTime) },
    { "GetTransport", VirtualIndex (&ModuleAPI::GetTransport) },
    { "AddShader", VirtualIndex (&ModuleAPI::AddShader) },
    { "LoadTexture", VirtualIndex (&ModuleAPI::LoadTexture) },
    { "NewTexture", VirtualIndex (&ModuleAPI::NewTexture) },
    { "NewLabelTexture", VirtualIndex (&ModuleAPI::NewLabelTexture) },
    { "NewCaptionTexture", VirtualIndex (&ModuleAPI::NewCaptionTexture) },
    { "NewSettingsIconTexture", VirtualIndex (&ModuleAPI::NewSettingsIconTexture) },
    { "SetColour", VirtualIndex (&ModuleAPI::SetColour) },
    { "DrawSprite", VirtualIndex (&ModuleAPI::DrawSprite) },
    { "DrawLines", VirtualIndex (&ModuleAPI::DrawLines) },
    { "DrawLinesFlagged", VirtualIndex (&ModuleAPI::DrawLinesFlagged) },
    { "CreateModuleAPI", VirtualIndex (&ModuleAPI::CreateModuleAPI) },
    { "ReportUnhandled", VirtualIndex (&ModuleAPI::ReportUnhandled) },
    { "Notify", VirtualIndex (&ModuleAPI::Notify) },
    { "TakeNotification", VirtualIndex (&ModuleAPI::TakeNotification) },
    { "GetProductName", VirtualIndex (&ModuleAPI::GetProductName) },
    { "IsSandboxed", VirtualIndex (&ModuleAPI::IsSandboxed) },
    { "IsStandalone", VirtualIndex (&ModuleAPI::IsStandalone) },
    { "LookupString", VirtualIndex (&ModuleAPI::LookupString) },
    { "StoreString", VirtualIndex (&ModuleAPI::StoreString) },
    { "SetVerboseLog", VirtualIndex (&ModuleAPI::SetVerboseLog) },
    { "Log", VirtualIndex (&ModuleAPI::Log) },
    { "ReadLogByte", VirtualIndex (&ModuleAPI::ReadLogByte) },
    { "BeginCpuTiming", VirtualIndex (&ModuleAPI::BeginCpuTiming) },
    { "EndCpuTiming", VirtualIndex (&ModuleAPI::EndCpuTiming) },
    { "GetZero", VirtualIndex (&ModuleAPI::GetZero) },
    { "GetSlotCpuCounter", VirtualIndex (&ModuleAPI::GetSlotCpuCounter) },
    { "GetCpuLoad", VirtualIndex (&ModuleAPI::GetCpuLoad) },
    { "IsImportableFile", VirtualIndex (&ModuleAPI::IsImportableFile) },
    { "GetBookmarkPath", VirtualIndex (&ModuleAPI::GetBookmarkPath) },
    { "GetPatchesFolder", VirtualIndex (&ModuleAPI::GetPatchesFolder) },
    { "CreateResourceLocation", VirtualIndex (&ModuleAPI::CreateResourceLocation) },
    { "GetResourceList", VirtualIndex (&ModuleAPI::GetResourceList) },
    { "StartResourceDiscovery", VirtualIndex (&ModuleAPI::StartResourceDiscovery) },
    { "ListRepositories", VirtualIndex (&ModuleAPI::ListRepositories) },
    { "DownloadPatchRepository", VirtualIndex (&ModuleAPI::DownloadPatchRepository) },
    { "GetSlotIndex", VirtualIndex (&ModuleAPI::GetSlotIndex) },
    { "GetHostInfo", VirtualIndex (&ModuleAPI::GetHostInfo) },
    { "GetAudioSetup", VirtualIndex (&ModuleAPI::GetAudioSetup) },
    { "GetHostLatency", VirtualIndex (&ModuleAPI::GetHostLatency) },
    { "GetEngineWord", VirtualIndex (&ModuleAPI::GetEngineWord) },
    { "GetPatchInfo", VirtualIndex (&ModuleAPI::GetPatchInfo) },
    { "SetPatchRows", VirtualIndex (&ModuleAPI::SetPatchRows) },
    { "GetSlotRecord", VirtualIndex (&ModuleAPI::GetSlotRecord) },
    { "FindSlotRecord", VirtualIndex (&ModuleAPI::FindSlotRecord) },
    { "ListSlotRecords", VirtualIndex (&ModuleAPI::ListSlotRecords) },
    { "RefreshPluginCatalogue", VirtualIndex (&ModuleAPI::RefreshPluginCatalogue) },
    { "GetPluginScanStatus", VirtualIndex (&ModuleAPI::GetPluginScanStatus) },
    { "AbortPluginScan", VirtualIndex (&ModuleAPI::AbortPluginScan) },
    { "GetPluginList", VirtualIndex (&ModuleAPI::GetPluginList) },
    { "FindPlugin", VirtualIndex (&ModuleAPI::FindPlugin) },
    { "GetParameterSpots", VirtualIndex (&ModuleAPI::GetParameterSpots) },
    { "CheckPluginList", VirtualIndex (&ModuleAPI::CheckPluginList) },
    { "GetBlockIndex", VirtualIndex (&ModuleAPI::GetBlockIndex) },
    { "SetBlockIndex", VirtualIndex (&ModuleAPI::SetBlockIndex) },
    { "RequestTransport", VirtualIndex (&ModuleAPI::RequestTransport) },
    { "SetScrub", VirtualIndex (&ModuleAPI::SetScrub) },
    { "GetPlayerLock", VirtualIndex (&ModuleAPI::GetPlayerLock) },
    { "IsPluginWindowOpen", VirtualIndex (&ModuleAPI::IsPluginWindowOpen) },
    { "OpenInBrowser", VirtualIndex (&ModuleAPI::OpenInBrowser) },
    { "QueueDownload", VirtualIndex (&ModuleAPI::QueueDownload) },
    { "PostPatchCommand", VirtualIndex (&ModuleAPI::PostPatchCommand) },
    { "PostLoadCommand", VirtualIndex (&ModuleAPI::PostLoadCommand) },
    { "PostMoveCommand", VirtualIndex (&ModuleAPI::PostMoveCommand) },
    { "Hover", VirtualIndex (&ModuleAPI::Hover) },
    { "SetHover", VirtualIndex (&ModuleAPI::SetHover) },
    { "GetHover", VirtualIndex (&ModuleAPI::GetHover) },
    { "GetHintText", VirtualIndex (&ModuleAPI::GetHintText) },
    { "SetParameterName", VirtualIndex (&ModuleAPI::SetParameterName) },
    { "SetHintText", VirtualIndex (&ModuleAPI::SetHintText) },
    { "GetStyle", VirtualIndex (static_cast<ModuleStyle* (ModuleAPI::*)() noexcept> (&ModuleAPI::GetStyle)) },
    { "GetStyle const", VirtualIndex (static_cast<const ModuleStyle* (ModuleAPI::*)() const noexcept> (&ModuleAPI::GetStyle)) },
    { "GetViewSize", VirtualIndex (&ModuleAPI::GetViewSize) },
    { "GetPixelsPerInch", VirtualIndex (&ModuleAPI::GetPixelsPerInch) },
    { "GetUiStep", VirtualIndex (&ModuleAPI::GetUiStep) },
    { "ResetDrawList", VirtualIndex (&ModuleAPI::ResetDrawList) },
    { "GetSprites", VirtualIndex (&ModuleAPI::GetSprites) },
    { "GetViewSprite", VirtualIndex (&ModuleAPI::GetViewSprite) },
    { "PlaceSprite", VirtualIndex (&ModuleAPI::PlaceSprite) },
    { "AddSpriteAsIs", VirtualIndex (&ModuleAPI::AddSpriteAsIs) },
    { "DrawTexture", VirtualIndex (&ModuleAPI::DrawTexture) },
    { "DrawTextureAt", VirtualIndex (&ModuleAPI::DrawTextureAt) },
    { "DrawTexturePlaced", VirtualIndex (&ModuleAPI::DrawTexturePlaced) },
    { "AddSprite", VirtualIndex (&ModuleAPI::AddSprite) },
    { "ForwardToOutputUnits", VirtualIndex (&ModuleAPI::ForwardToOutputUnits) },
    { "GetColour", VirtualIndex (&ModuleAPI::GetColour) },
    { "SetClip", VirtualIndex (&ModuleAPI::SetClip) },
    { "NewImageTexture", VirtualIndex (&ModuleAPI::NewImageTexture) },
    { "CreateTexture", VirtualIndex (&ModuleAPI::CreateTexture) },
    { "NewTextTexture", VirtualIndex (&ModuleAPI::NewTextTexture) },
    { "NewIconTexture", VirtualIndex (&ModuleAPI::NewIconTexture) },
    { "NewButtonTexture", VirtualIndex (&ModuleAPI::NewButtonTexture) },
    { "NewLightButtonTexture", VirtualIndex (&ModuleAPI::NewLightButtonTexture) },
    { "NewValueTexture", VirtualIndex (&ModuleAPI::NewValueTexture) },
    { "InvalidateTextures", VirtualIndex (&ModuleAPI::InvalidateTextures) },
    { "SetDragState", VirtualIndex (&ModuleAPI::SetDragState) },
    { "GetDragState", VirtualIndex (&ModuleAPI::GetDragState) },
    { "SetSlotColour", VirtualIndex (&ModuleAPI::SetSlotColour) },
    { "NewQueue", VirtualIndex (&ModuleAPI::NewQueue) },
    { "GetChainLayout", VirtualIndex (&ModuleAPI::GetChainLayout) },
    { "GetStoredParameters", VirtualIndex (&ModuleAPI::GetStoredParameters) },
    { "GetLiveParameters", VirtualIndex (&ModuleAPI::GetLiveParameters) },
    { "RememberParameters", VirtualIndex (&ModuleAPI::RememberParameters) },
    { "GetSlotSetting", VirtualIndex (&ModuleAPI::GetSlotSetting) },
    { "SetSlotSetting", VirtualIndex (&ModuleAPI::SetSlotSetting) },
    { "LocateLinkTarget", VirtualIndex (&ModuleAPI::LocateLinkTarget) },
    { "IsLinkTarget", VirtualIndex (&ModuleAPI::IsLinkTarget) },
    { "RemoveLink", VirtualIndex (&ModuleAPI::RemoveLink) },
    { "LinkParameters", VirtualIndex (&ModuleAPI::LinkParameters) },
    { "CheckParameterGraph", VirtualIndex (&ModuleAPI::CheckParameterGraph) },
    { "AddParameterSpot", VirtualIndex (&ModuleAPI::AddParameterSpot) },
    { "AddParameterSpotAsIs", VirtualIndex (&ModuleAPI::AddParameterSpotAsIs) },
    { "SetInstrumentKind", VirtualIndex (&ModuleAPI::SetInstrumentKind) },
    { "GetInstrumentKind", VirtualIndex (&ModuleAPI::GetInstrumentKind) },
    { "SetInputGain", VirtualIndex (&ModuleAPI::SetInputGain) },
    { "GetInputGain", VirtualIndex (&ModuleAPI::GetInputGain) },
    { "SetInputGate", VirtualIndex (&ModuleAPI::SetInputGate) },
    { "GetInputGate", VirtualIndex (&ModuleAPI::GetInputGate) },
    { "SetInputDynamics", VirtualIndex (&ModuleAPI::SetInputDynamics) },
    { "GetInputDynamics", VirtualIndex (&ModuleAPI::GetInputDynamics) },
    { "SetInputSensitivity", VirtualIndex (&ModuleAPI::SetInputSensitivity) },
    { "GetInputSensitivity", VirtualIndex (&ModuleAPI::GetInputSensitivity) },
    { "SetInputBrightness", VirtualIndex (&ModuleAPI::SetInputBrightness) },
    { "GetInputBrightness", VirtualIndex (&ModuleAPI::GetInputBrightness) },
    { "SetStringChannel", VirtualIndex (&ModuleAPI::SetStringChannel) },
    { "GetStringChannel", VirtualIndex (&ModuleAPI::GetStringChannel) },
    { "SetStringGate", VirtualIndex (&ModuleAPI::SetStringGate) },
    { "GetStringGate", VirtualIndex (&ModuleAPI::GetStringGate) },
    { "SetStringNote", VirtualIndex (&ModuleAPI::SetStringNote) },
    { "GetStringNote", VirtualIndex (&ModuleAPI::GetStringNote) },
    { "SetInputSelector", VirtualIndex (&ModuleAPI::SetInputSelector) },
    { "CopyPickedInput", VirtualIndex (&ModuleAPI::CopyPickedInput) },
};

// An operation inserted in the middle moves those after it by one, so the failures start at the
// first row out of place and run to the end of the list, which points at the change. Two swapped
// operations fail just their own two rows. The GetStyle rows need their casts because the name is
// overloaded on const, and a member pointer without a cast would be ambiguous.
TEST (ModuleAPITable, EveryOperationSitsAtItsDeclaredEntry)
{
    // A virtual destructor takes two entries in this ABI, one for the complete object and one for
    // deleting, so row 0 belongs at entry 2 and the last row, 135, at entry 137.
    constexpr long firstAfterDestructor = 2;
    // Guards the list itself, since the loop follows the list's length and would not notice a row
    // dropped from the end. An operation appended to the class shifts nothing, so it is checked
    // only once it has a row here and the count is raised.
    ASSERT_EQ (std::size (moduleApiOrder), 136u);
    // EXPECT and not ASSERT, so that one run reports all misplaced rows with their names. For
    // instance GetSlotIndex is row 40 counted from 0, so its entry must be 42, and the const
    // GetStyle in row 75 must sit at 77.
    for (size_t i = 0; i < std::size (moduleApiOrder); ++i)
        EXPECT_EQ (moduleApiOrder[i].index, firstAfterDestructor + (long) i) << moduleApiOrder[i].name;
}

// The 37 module operations after the destructor, in slot order 1..37.
const Entry korvModuleOrder[] = {
    { "GetParameterValue", VirtualIndex (&KorvModule::GetParameterValue) },
    { "SetParameterValue", VirtualIndex (&KorvModule::SetParameterValue) },
    { "ObserveFrame", VirtualIndex (&KorvModule::ObserveFrame) },
    { "Process", VirtualIndex (&KorvModule::Process) },
    { "ProcessAudio", VirtualIndex (&KorvModule::ProcessAudio) },
    { "SetupPanel", VirtualIndex (&KorvModule::SetupPanel) },
    { "Render (with keys)", VirtualIndex (static_cast<void (KorvModule::*) (const Sprite&, const MouseState&, const KeyState&, RenderLoop&)> (&KorvModule::Render)) },
    { "GetDisplayName", VirtualIndex (&KorvModule::GetDisplayName) },
    { "Stop", VirtualIndex (&KorvModule::Stop) },
    { "SaveWithFiles", VirtualIndex (&KorvModule::SaveWithFiles) },
    { "Save", VirtualIndex (&KorvModule::Save) },
    { "Load", VirtualIndex (&KorvModule::Load) },
    { "LoadState", VirtualIndex (&KorvModule::LoadState) },
    { "TakeResource", VirtualIndex (&KorvModule::TakeResource) },
    { "ProcessWorkerBlock", VirtualIndex (&KorvModule::ProcessWorkerBlock) },
    { "Run", VirtualIndex (&KorvModule::Run) },
    { "Prepare", VirtualIndex (&KorvModule::Prepare) },
    { "Reserved18", VirtualIndex (&KorvModule::Reserved18) },
    { "AcceptsHex", VirtualIndex (&KorvModule::AcceptsHex) },
    { "RequiresHex", VirtualIndex (&KorvModule::RequiresHex) },
    { "WantsDeepAudio", VirtualIndex (&KorvModule::WantsDeepAudio) },
    { "ProducesAudio", VirtualIndex (&KorvModule::ProducesAudio) },
    { "ShapeHarmonics", VirtualIndex (&KorvModule::ShapeHarmonics) },
    { "ProcessBuffer", VirtualIndex (&KorvModule::ProcessBuffer) },
    { "ProcessAudioBlock", VirtualIndex (&KorvModule::ProcessAudioBlock) },
    { "Reserved26", VirtualIndex (&KorvModule::Reserved26) },
    { "Reserved27", VirtualIndex (&KorvModule::Reserved27) },
    { "PreRender", VirtualIndex (&KorvModule::PreRender) },
    { "RenderOverlay", VirtualIndex (&KorvModule::RenderOverlay) },
    { "Render", VirtualIndex (static_cast<void (KorvModule::*) (const Sprite&, const MouseState&, RenderLoop&)> (&KorvModule::Render)) },
    { "Reserved31", VirtualIndex (&KorvModule::Reserved31) },
    { "IsParameterModified", VirtualIndex (&KorvModule::IsParameterModified) },
    { "DrawKnob", VirtualIndex (&KorvModule::DrawKnob) },
    { "DrawKnobValue", VirtualIndex (&KorvModule::DrawKnobValue) },
    { "GetStyle", VirtualIndex (&KorvModule::GetStyle) },
    { "GetPanelLayout", VirtualIndex (&KorvModule::GetPanelLayout) },
    { "WantsView", VirtualIndex (&KorvModule::WantsView) },
};

// The same check for KorvModule. Render appears twice, at slots 7 and 30, and the rows differ only
// in the KeyState argument of their casts; with the casts exchanged, the first would report entry
// 31 where 8 is expected. The Reserved rows matter as much as the others: they hold entries, and
// removing one would move the operations behind it.
TEST (ModuleAPITable, EveryModuleOperationSitsAtItsSlot)
{
    constexpr long firstAfterDestructor = 2;
    ASSERT_EQ (std::size (korvModuleOrder), 37u);
    // Slot numbers in the message start at 1, the loop at 0 and the table entries at 2: Reserved18
    // is row 17, slot 18 and entry 19.
    for (size_t i = 0; i < std::size (korvModuleOrder); ++i)
        EXPECT_EQ (korvModuleOrder[i].index, firstAfterDestructor + (long) i) << "slot " << i + 1 << " " << korvModuleOrder[i].name;
}

// Records the number (1..136) of each operation called through the table.
struct RecordingAPI final : ModuleAPI
{
    // Holds the numbers in the order of the calls, so a test can compare order, count and identity
    // in one step. It is not cleared anywhere, so a new sequence needs a new RecordingAPI.
    std::vector<int> calls;
    // GetHintText returns a reference and so needs a string that outlives the call; a temporary
    // would leave the caller with a dangling reference.
    std::string emptyText;
    // Has the same role for GetResourceList, which must refer to a vector that lives as long as
    // this object.
    std::vector<std::string> emptyList;
    // Filled at construction and kept for the object's life, because GetSprites dereferences it;
    // the vector behind it stays empty.
    std::unique_ptr<std::vector<Sprite>> sprites = std::make_unique<std::vector<Sprite>>();
    // Works the same way for GetParameterSpots.
    std::unique_ptr<std::vector<ParameterSpot>> spots = std::make_unique<std::vector<ParameterSpot>>();

    // Const so that the const form of GetStyle can record too; the cast back is well defined as
    // long as the RecordingAPI object itself is not declared const, as in the test below. Being
    // noexcept, it ends the program if the vector cannot grow, which the noexcept overrides that
    // call it would do anyway.
    void Record (int n) const noexcept { const_cast<RecordingAPI*> (this)->calls.push_back (n); }

    // The number is the operation's place in moduleApiOrder counted from 1, so its table entry is
    // one higher: number 1 sits at entry 2. The override keyword turns a changed signature in
    // ModuleAPI into a compile error here instead of a second, unrelated function. Arguments are
    // ignored throughout, and {} stands for 0, false, null or an empty object according to the
    // return type.
    float GetModulatedParameter (int slot, int parameter, const DedoridFrame::Voice* voice, bool unused) noexcept override { Record (1); return {}; }
    float GetParameterValue (int slot, int parameter) noexcept override { Record (2); return {}; }
    // Null is also the answer the parameter tests expect for an index out of range, so to a caller
    // this looks like a refused write.
    ParameterBlock* SetParameterValue (int slot, int parameter, float value) override { Record (3); return {}; }
    float GetTime () noexcept override { Record (4); return {}; }
    TransportState* GetTransport () noexcept override { Record (5); return {}; }
    int AddShader (const ShaderSource& shader) override { Record (6); return {}; }
    // The functions here that make textures hand out null, so no graphics context is needed and a
    // caller must not dereference the result.
    Texture* LoadTexture (const std::string& pathOrAddress, int frame, int frameCount) override { Record (7); return {}; }
    Texture* NewTexture (int kind) override { Record (8); return {}; }
    Texture* NewLabelTexture (const char* label, const void* ignored) override { Record (9); return {}; }
    Texture* NewCaptionTexture (const char* text, const ModuleStyle* style) override { Record (10); return {}; }
    Texture* NewSettingsIconTexture (const void* ignored1, const void* ignored2) override { Record (11); return {}; }
    void SetColour (uint32_t argb) override { Record (12); }
    void DrawSprite (const Sprite& sprite, Texture* texture, float aspect, float depth) override { Record (13); }
    void DrawLines (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB) override { Record (14); }
    void DrawLinesFlagged (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB, int flags) override { Record (15); }
    // An empty pointer, so no second API object comes into being and the recorded calls all belong
    // to this one.
    std::unique_ptr<ModuleAPI> CreateModuleAPI () override { Record (16); return {}; }
    void ReportUnhandled (const void* a, const void* b, int64_t value) override { Record (17); }
    void Notify (const std::string& text) override { Record (18); }
    std::string TakeNotification () override { Record (19); return {}; }
    std::string GetProductName () override { Record (20); return {}; }
    bool IsSandboxed () override { Record (21); return {}; }
    bool IsStandalone () override { Record (22); return {}; }
    // Gives an empty string even for a key that StoreString has just been given; both calls leave
    // only their numbers behind.
    std::string LookupString (const std::string& key) override { Record (23); return {}; }
    void StoreString (const std::string& key, const std::string& value) override { Record (24); }
    void SetVerboseLog (int flag) override { Record (25); }
    // Number 26 is one of the calls the library test expects. The text is not kept, so a test can
    // check that something was logged but not what it said.
    void Log (std::string_view text, bool force) noexcept override { Record (26); }
    bool ReadLogByte (char* out) noexcept override { Record (27); return {}; }
    void BeginCpuTiming () noexcept override { Record (28); }
    void EndCpuTiming () noexcept override { Record (29); }
    float GetZero () noexcept override { Record (30); return {}; }
    // Null is not the same as a counter that reads 0: the caller has nothing to load from.
    std::atomic<float>* GetSlotCpuCounter (int slot) noexcept override { Record (31); return {}; }
    float GetCpuLoad () override { Record (32); return {}; }
    bool IsImportableFile (const std::string& pathOrExtension) override { Record (33); return {}; }
    std::string GetBookmarkPath (const std::string& name) override { Record (34); return {}; }
    std::string GetPatchesFolder () override { Record (35); return {}; }
    WindowsResourceLocation* CreateResourceLocation (const std::string& folderName, int flag) override { Record (36); return {}; }
    const std::vector<std::string>& GetResourceList (const std::string& kindName) override { Record (37); return emptyList; }
    void StartResourceDiscovery () override { Record (38); }
    // Adds nothing to the caller's vector, so entries already in it stay.
    void ListRepositories (std::vector<ResourceListEntry>& appendTo) override { Record (39); }
    bool DownloadPatchRepository (const std::string& location, ResourceListEntry& repository) override { Record (40); return {}; }
    // The out parameter is not written, so a caller sees whatever it had stored there before. The
    // library test reaches this function through entry 42.
    void GetSlotIndex (int* out) noexcept override { Record (41); }
    const HostInfo* GetHostInfo () noexcept override { Record (42); return {}; }
    // Answers false and leaves rate and block untouched, so neither value means anything after the
    // call.
    bool GetAudioSetup (int* rate, int* block) noexcept override { Record (43); return {}; }
    int GetHostLatency (int* blockSize, int* latency) noexcept override { Record (44); return {}; }
    int GetEngineWord () noexcept override { Record (45); return {}; }
    PatchInfo* GetPatchInfo () noexcept override { Record (46); return {}; }
    void SetPatchRows (int rows) noexcept override { Record (47); }
    SlotRecord* GetSlotRecord (int slot) noexcept override { Record (48); return {}; }
    SlotRecord* FindSlotRecord (int moduleId) noexcept override { Record (49); return {}; }
    void ListSlotRecords (std::map<int, SlotRecord*>& out) override { Record (50); }
    void RefreshPluginCatalogue () override { Record (51); }
    bool GetPluginScanStatus (std::string* text, int* count) override { Record (52); return {}; }
    bool AbortPluginScan () override { Record (53); return {}; }
    std::vector<PluginListEntry> GetPluginList (int kind) override { Record (54); return {}; }
    bool FindPlugin (const std::string& displayName, PluginListEntry& out) override { Record (55); return {}; }
    const std::vector<ParameterSpot>& GetParameterSpots () override { Record (56); return *spots; }
    bool CheckPluginList () override { Record (57); return {}; }
    int GetBlockIndex () noexcept override { Record (58); return {}; }
    void SetBlockIndex (int index) noexcept override { Record (59); }
    void RequestTransport (int request) noexcept override { Record (60); }
    void SetScrub (double seconds, bool apply) noexcept override { Record (61); }
    // Null rather than a lock, so code that has to hold the player lock cannot be run against this
    // object as it stands.
    juce::CriticalSection* GetPlayerLock () noexcept override { Record (62); return {}; }
    bool IsPluginWindowOpen () noexcept override { Record (63); return {}; }
    void OpenInBrowser (const std::string& address) override { Record (64); }
    void QueueDownload (const std::string& address, const std::string& target, int flag) override { Record (65); }
    void PostPatchCommand (int slot, int kind, const std::string& text) override { Record (66); }
    void PostLoadCommand (const ChainLayout* node, int kind, const std::string& text) override { Record (67); }
    void PostMoveCommand (int position, const ChainLayout* node, int kind) override { Record (68); }
    void Hover (int parameter) override { Record (69); }
    void SetHover (int slot, int parameter) override { Record (70); }
    bool GetHover (int* slot, int* parameter) override { Record (71); return {}; }
    const std::string& GetHintText () override { Record (72); return emptyText; }
    void SetParameterName (int slot, int parameter, const std::string& name) override { Record (73); }
    void SetHintText (const std::string& text, int sticky) override { Record (74); }
    // This and the const form below are separate entries, 76 and 77, so they need separate
    // numbers. Which one a call reaches depends on whether the caller's pointer or reference is
    // const.
    ModuleStyle* GetStyle () noexcept override { Record (75); return {}; }
    const ModuleStyle* GetStyle () const noexcept override { Record (76); return {}; }
    void GetViewSize (int* width, int* height) noexcept override { Record (77); }
    float GetPixelsPerInch () noexcept override { Record (78); return {}; }
    int GetUiStep () noexcept override { Record (79); return {}; }
    void ResetDrawList () override { Record (80); }
    const std::vector<Sprite>& GetSprites () override { Record (81); return *sprites; }
    // Returns null and not the address in out, and leaves the sprite there as it was; PlaceSprite
    // below does the same.
    Sprite* GetViewSprite (Sprite* out) override { Record (82); return {}; }
    Sprite* PlaceSprite (Sprite* out, const Sprite& parent, Rect& rectangle, float aspect) override { Record (83); return {}; }
    void AddSpriteAsIs (const Sprite& sprite) override { Record (84); }
    void DrawTexture (const Sprite& sprite, Texture* texture, float aspect, float depth) override { Record (85); }
    void DrawTextureAt (const Sprite& parent, Texture* texture, const Rect& rectangle, float aspect, float depth) override { Record (86); }
    void DrawTexturePlaced (const Sprite& parent, Texture* texture, const Rect& rectangle, float aspect) override { Record (87); }
    // AddSpriteAsIs, number 84, has the same signature, so a mix-up between the two would compile
    // and run and would show only in the recorded number.
    void AddSprite (const Sprite& sprite) override { Record (88); }
    void ForwardToOutputUnits (int64_t a, int64_t b, int64_t c) override { Record (89); }
    void GetColour (uint32_t* argb) override { Record (90); }
    void SetClip (float x, float y, float width, float height) override { Record (91); }
    Texture* NewImageTexture (const ImageBytes& bytes, int frame, int frameCount) override { Record (92); return {}; }
    Texture* CreateTexture (int kind) override { Record (93); return {}; }
    Texture* NewTextTexture (const char* text, const ModuleStyle* style) override { Record (94); return {}; }
    Texture* NewIconTexture (const char* svgPath, float x, float y, float width, float height) override { Record (95); return {}; }
    Texture* NewButtonTexture (const char* text, const ModuleStyle* style) override { Record (96); return {}; }
    Texture* NewLightButtonTexture (const char* text, const ModuleStyle* style) override { Record (97); return {}; }
    Texture* NewValueTexture (const char* text, const ModuleStyle* style, bool highlight) override { Record (98); return {}; }
    void InvalidateTextures () override { Record (99); }
    void SetDragState (int moduleId, const Sprite& sprite) override { Record (100); }
    bool GetDragState (int* moduleId, Sprite* sprite) override { Record (101); return {}; }
    void SetSlotColour (int slot, uint32_t argb) noexcept override { Record (102); }
    // Empty for any channel count. With a real queue, ownership would pass to the caller through
    // the unique_ptr.
    std::unique_ptr<DedoridQueue> NewQueue (int channels) override { Record (103); return {}; }
    const ChainLayout* GetChainLayout () noexcept override { Record (104); return {}; }
    ParameterBlock* GetStoredParameters (int slot) noexcept override { Record (105); return {}; }
    ParameterBlock* GetLiveParameters (int slot) noexcept override { Record (106); return {}; }
    void RememberParameters (int slot) noexcept override { Record (107); }
    int GetSlotSetting (int slot, int index) noexcept override { Record (108); return {}; }
    void SetSlotSetting (int slot, int index, int value) noexcept override { Record (109); }
    // Leaves slot and parameter alone, whereas the fixture's API writes -1 to both for a node
    // without a link. A caller has to initialise them before relying on either.
    void LocateLinkTarget (int* slot, int* parameter, const ModulationNode* node) noexcept override { Record (110); }
    bool IsLinkTarget (const ModulationNode* node) noexcept override { Record (111); return {}; }
    void RemoveLink (int slot, int parameter) override { Record (112); }
    // False reads as a refused link, yet the call is recorded like any other.
    bool LinkParameters (int slotA, int parameterA, int slotB, int parameterB) override { Record (113); return {}; }
    bool CheckParameterGraph () override { Record (114); return {}; }
    void AddParameterSpot (int slot, int parameter, const Sprite& sprite) override { Record (115); }
    void AddParameterSpotAsIs (const ParameterSpot& spot) override { Record (116); }
    // From here to GetStringNote the setters have odd numbers and their getters the even number
    // that follows: 117 and 118, up to 133 and 134. Nothing is stored, so a getter answers 0
    // whatever its setter was given.
    void SetInstrumentKind (int kind) noexcept override { Record (117); }
    int GetInstrumentKind () noexcept override { Record (118); return {}; }
    void SetInputGain (float decibels) noexcept override { Record (119); }
    float GetInputGain () noexcept override { Record (120); return {}; }
    void SetInputGate (float gate) noexcept override { Record (121); }
    float GetInputGate () noexcept override { Record (122); return {}; }
    void SetInputDynamics (float dynamics) noexcept override { Record (123); }
    float GetInputDynamics () noexcept override { Record (124); return {}; }
    void SetInputSensitivity (float sensitivity) noexcept override { Record (125); }
    float GetInputSensitivity () noexcept override { Record (126); return {}; }
    void SetInputBrightness (float brightness) noexcept override { Record (127); }
    float GetInputBrightness () noexcept override { Record (128); return {}; }
    void SetStringChannel (int string, int channel) noexcept override { Record (129); }
    int GetStringChannel (int string) noexcept override { Record (130); return {}; }
    void SetStringGate (int string, float gate) noexcept override { Record (131); }
    float GetStringGate (int string) noexcept override { Record (132); return {}; }
    void SetStringNote (int string, int note) noexcept override { Record (133); }
    int GetStringNote (int string) noexcept override { Record (134); return {}; }
    void SetInputSelector (int selector) noexcept override { Record (135); }
    // The last operation, at entry 137. Recording 136 when a library calls it shows that both
    // sides agree on the table up to its end. The target buffer is not written.
    void CopyPickedInput (float* target) noexcept override { Record (136); }
};

// Checks the interface from the caller's side, with the table positions that were compiled into
// the library. If its view were one entry short from the tenth operation on, its call to
// GetSlotIndex would land on DownloadPatchRepository, and the list would show 40 in place of 41.
TEST (ModuleAPITable, SeparatelyBuiltLibraryCallsThroughTheTable)
{
    // Declared before the function pointer and the API object, so it is destroyed after them; its
    // destructor closes the library, and from then on the pointer would lead to unloaded code.
    juce::DynamicLibrary library;
    // A library that does not load ends the test here, since there would be no function to look
    // up.
    ASSERT_TRUE (library.open (TONVEXA_EXTERNAL_MODULE_FIXTURE));
    using CallHost = int (*) (ModuleAPI*);
    // The lookup gives an untyped address, so the cast has to match the exported function's real
    // signature, which the compiler cannot check. The function must be exported without C++ name
    // mangling to be found under this plain name.
    auto call = reinterpret_cast<CallHost> (library.getFunction ("CallHostThroughTable"));
    // An ASSERT, because calling through a null pointer would bring down the whole test run.
    ASSERT_NE (call, nullptr);

    RecordingAPI api;
    // The object is passed as a ModuleAPI pointer, so the library's calls go through its virtual
    // table; 0 is the result taken as success. With EXPECT, the comparison below still runs after
    // a different result and shows which calls were made.
    EXPECT_EQ (call (&api), 0);
    // GetModulatedParameter, GetSlotIndex, Log, GetStyle (const form), SetParameterValue,
    // LinkParameters, GetStringNote, CopyPickedInput.
    const std::vector<int> expected { 1, 41, 26, 76, 3, 113, 134, 136 };
    // Compares the whole sequence, so a missing, extra or reordered call fails. The eight numbers
    // reach from the first operation to the last and include the const GetStyle right next to its
    // non-const twin: a slip between those two would show 75 in place of 76.
    EXPECT_EQ (api.calls, expected);
}
} // namespace module_api_table_tests
