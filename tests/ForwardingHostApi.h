/*
 * Wraps one ModuleAPI in another: a call on the wrapper runs the same method of the wrapped object
 * with the same arguments in the same order and hands its result back. The wrapper has no state
 * but the reference to that object, so a value set through either one is seen through both. A test
 * derives from it and overrides just the answers it wants changed. CreateModuleAPI alone builds
 * its own answer: it makes the new API over the wrapper, so that calls coming back from a view
 * meet the derived overrides before the wrapped object. The wrapped object has to outlive the
 * wrapper.
 */
#pragma once

// A host API that passes every operation on to another one (the controller's), so that a test
// can replace a few answers (the audio set-up, the pending patch step, the host kind) while
// everything else behaves as in the program. Views made over it get per-view APIs that reach
// it, so they see the replaced answers too. Generated from framework/ModuleAPI.h's list.

#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"

#include <memory>

namespace tonvexa::test
{
// An override in a derived struct changes what callers of the wrapper see, not what the target
// sees. When a target method calls another of its own methods, that call is dispatched on the
// target and never comes back here. A test that replaces GetAudioSetup, for example, must also
// replace any other method whose answer should agree with the new set-up.
struct ForwardingHostApi : ModuleAPI
{
    // Stores a reference and copies nothing, so a temporary or a shorter-lived API must not be
    // passed. It is explicit so that a plain ModuleAPI is not turned into a wrapper by accident.
    explicit ForwardingHostApi (ModuleAPI& targetToUse) : target (targetToUse) {}

    // The override keyword makes a changed signature in ModuleAPI a compile error here. A newly
    // added pure virtual makes this struct abstract, which also shows at once. A new virtual with
    // a body is caught by neither: it would run the base body on the wrapper instead of reaching
    // the target, so give it a forwarder as well.
    float GetModulatedParameter (int a0, int a1, const DedoridFrame::Voice* a2, bool a3) noexcept override { return target.GetModulatedParameter (a0, a1, a2, a3); }
    float GetParameterValue (int a0, int a1) noexcept override { return target.GetParameterValue (a0, a1); }
    // The returned block is the target's own pointer, not a copy, so what the caller changes
    // through it changes the target.
    ParameterBlock* SetParameterValue (int a0, int a1, float a2) override { return target.SetParameterValue (a0, a1, a2); }
    // The noexcept forwarders have no handler of their own: an exception leaving the target's
    // method would end the program through std::terminate. The same holds for a replacement
    // written in a test, so it must not throw from a noexcept method.
    float GetTime () noexcept override { return target.GetTime (); }
    TransportState* GetTransport () noexcept override { return target.GetTransport (); }
    int AddShader (const ShaderSource& a0) override { return target.AddShader (a0); }
    Texture* LoadTexture (const std::string& a0, int a1, int a2) override { return target.LoadTexture (a0, a1, a2); }
    Texture* NewTexture (int a0) override { return target.NewTexture (a0); }
    Texture* NewLabelTexture (const char* a0, const void* a1) override { return target.NewLabelTexture (a0, a1); }
    Texture* NewCaptionTexture (const char* a0, const ModuleStyle* a1) override { return target.NewCaptionTexture (a0, a1); }
    Texture* NewSettingsIconTexture (const void* a0, const void* a1) override { return target.NewSettingsIconTexture (a0, a1); }
    void SetColour (uint32_t a0) override { target.SetColour (a0); }
    void DrawSprite (const Sprite& a0, Texture* a1, float a2, float a3) override { target.DrawSprite (a0, a1, a2, a3); }
    void DrawLines (const Sprite& a0, const float* a1, int a2, float a3, float a4, float a5) override { target.DrawLines (a0, a1, a2, a3, a4, a5); }
    void DrawLinesFlagged (const Sprite& a0, const float* a1, int a2, float a3, float a4, float a5, int a6) override { target.DrawLinesFlagged (a0, a1, a2, a3, a4, a5, a6); }
    // Must not be forwarded: target.CreateModuleAPI() would build an API by the target's own
    // rules, with no knowledge of the wrapper, and the view using it would miss the replaced
    // answers. Passing *this keeps the wrapper in the path. The caller owns the result, but the
    // wrapper has to stay alive for as long as any API made from it is in use.
    std::unique_ptr<ModuleAPI> CreateModuleAPI () override { return std::make_unique<SecretModuleAPI> (*this, 0); }
    void ReportUnhandled (const void* a0, const void* a1, int64_t a2) override { target.ReportUnhandled (a0, a1, a2); }
    void Notify (const std::string& a0) override { target.Notify (a0); }
    std::string TakeNotification () override { return target.TakeNotification (); }
    std::string GetProductName () override { return target.GetProductName (); }
    bool IsSandboxed () override { return target.IsSandboxed (); }
    bool IsStandalone () override { return target.IsStandalone (); }
    std::string LookupString (const std::string& a0) override { return target.LookupString (a0); }
    void StoreString (const std::string& a0, const std::string& a1) override { target.StoreString (a0, a1); }
    void SetVerboseLog (int a0) override { target.SetVerboseLog (a0); }
    void Log (std::string_view a0, bool a1) noexcept override { target.Log (a0, a1); }
    bool ReadLogByte (char* a0) noexcept override { return target.ReadLogByte (a0); }
    void BeginCpuTiming () noexcept override { target.BeginCpuTiming (); }
    void EndCpuTiming () noexcept override { target.EndCpuTiming (); }
    float GetZero () noexcept override { return target.GetZero (); }
    // Hands out the address of the target's own atomic, so loads and stores by the caller act on
    // the target's counter directly and pass no override here.
    std::atomic<float>* GetSlotCpuCounter (int a0) noexcept override { return target.GetSlotCpuCounter (a0); }
    float GetCpuLoad () override { return target.GetCpuLoad (); }
    bool IsImportableFile (const std::string& a0) override { return target.IsImportableFile (a0); }
    std::string GetBookmarkPath (const std::string& a0) override { return target.GetBookmarkPath (a0); }
    std::string GetPatchesFolder () override { return target.GetPatchesFolder (); }
    // The raw pointer goes through untouched, so whatever rule the target has for who deletes it
    // applies unchanged to callers of the wrapper.
    WindowsResourceLocation* CreateResourceLocation (const std::string& a0, int a1) override { return target.CreateResourceLocation (a0, a1); }
    // Returns a reference to a vector held elsewhere. A replacement must likewise refer to
    // something that outlives the call, such as a member of the derived struct; a local vector
    // would leave the caller with a dangling reference.
    const std::vector<std::string>& GetResourceList (const std::string& a0) override { return target.GetResourceList (a0); }
    void StartResourceDiscovery () override { target.StartResourceDiscovery (); }
    // The caller's vector is passed by reference, so the target works on it directly; nothing is
    // cleared or added on the way.
    void ListRepositories (std::vector<ResourceListEntry>& a0) override { target.ListRepositories (a0); }
    bool DownloadPatchRepository (const std::string& a0, ResourceListEntry& a1) override { return target.DownloadPatchRepository (a0, a1); }
    void GetSlotIndex (int* a0) noexcept override { target.GetSlotIndex (a0); }
    // One of the answers a test may replace. The result is a pointer, so the substitute HostInfo
    // should be a member of the derived struct and not a local of the override.
    const HostInfo* GetHostInfo () noexcept override { return target.GetHostInfo (); }
    // Out-pointers are handed on without being read here, so a null one is treated just as the
    // target treats it. A replacement has to fill in the two values itself as well as choose the
    // returned bool, since the target is no longer asked unless the override calls it.
    bool GetAudioSetup (int* a0, int* a1) noexcept override { return target.GetAudioSetup (a0, a1); }
    int GetHostLatency (int* a0, int* a1) noexcept override { return target.GetHostLatency (a0, a1); }
    int GetEngineWord () noexcept override { return target.GetEngineWord (); }
    PatchInfo* GetPatchInfo () noexcept override { return target.GetPatchInfo (); }
    void SetPatchRows (int a0) noexcept override { target.SetPatchRows (a0); }
    SlotRecord* GetSlotRecord (int a0) noexcept override { return target.GetSlotRecord (a0); }
    SlotRecord* FindSlotRecord (int a0) noexcept override { return target.FindSlotRecord (a0); }
    void ListSlotRecords (std::map<int, SlotRecord*>& a0) override { target.ListSlotRecords (a0); }
    void RefreshPluginCatalogue () override { target.RefreshPluginCatalogue (); }
    bool GetPluginScanStatus (std::string* a0, int* a1) override { return target.GetPluginScanStatus (a0, a1); }
    bool AbortPluginScan () override { return target.AbortPluginScan (); }
    std::vector<PluginListEntry> GetPluginList (int a0) override { return target.GetPluginList (a0); }
    bool FindPlugin (const std::string& a0, PluginListEntry& a1) override { return target.FindPlugin (a0, a1); }
    const std::vector<ParameterSpot>& GetParameterSpots () override { return target.GetParameterSpots (); }
    bool CheckPluginList () override { return target.CheckPluginList (); }
    int GetBlockIndex () noexcept override { return target.GetBlockIndex (); }
    void SetBlockIndex (int a0) noexcept override { target.SetBlockIndex (a0); }
    void RequestTransport (int a0) noexcept override { target.RequestTransport (a0); }
    void SetScrub (double a0, bool a1) noexcept override { target.SetScrub (a0, a1); }
    // The wrapper has no lock of its own: code locking through it and code locking through the
    // target use the same critical section and so exclude each other. A replacement returning a
    // different lock would end that exclusion.
    juce::CriticalSection* GetPlayerLock () noexcept override { return target.GetPlayerLock (); }
    bool IsPluginWindowOpen () noexcept override { return target.IsPluginWindowOpen (); }
    void OpenInBrowser (const std::string& a0) override { target.OpenInBrowser (a0); }
    void QueueDownload (const std::string& a0, const std::string& a1, int a2) override { target.QueueDownload (a0, a1, a2); }
    void PostPatchCommand (int a0, int a1, const std::string& a2) override { target.PostPatchCommand (a0, a1, a2); }
    void PostLoadCommand (const ChainLayout* a0, int a1, const std::string& a2) override { target.PostLoadCommand (a0, a1, a2); }
    void PostMoveCommand (int a0, const ChainLayout* a1, int a2) override { target.PostMoveCommand (a0, a1, a2); }
    void Hover (int a0) override { target.Hover (a0); }
    void SetHover (int a0, int a1) override { target.SetHover (a0, a1); }
    bool GetHover (int* a0, int* a1) override { return target.GetHover (a0, a1); }
    const std::string& GetHintText () override { return target.GetHintText (); }
    void SetParameterName (int a0, int a1, const std::string& a2) override { target.SetParameterName (a0, a1, a2); }
    void SetHintText (const std::string& a0, int a1) override { target.SetHintText (a0, a1); }
    ModuleStyle* GetStyle () noexcept override { return target.GetStyle (); }
    // Although this method is const, target is a reference to a non-const ModuleAPI, so the call
    // picks the target's non-const GetStyle and the result is converted to a const pointer. The
    // target's const overload is not used. A test replacing the style should override both
    // overloads, or the two will disagree.
    const ModuleStyle* GetStyle () const noexcept override { return target.GetStyle (); }
    void GetViewSize (int* a0, int* a1) noexcept override { target.GetViewSize (a0, a1); }
    float GetPixelsPerInch () noexcept override { return target.GetPixelsPerInch (); }
    int GetUiStep () noexcept override { return target.GetUiStep (); }
    void ResetDrawList () override { target.ResetDrawList (); }
    const std::vector<Sprite>& GetSprites () override { return target.GetSprites (); }
    Sprite* GetViewSprite (Sprite* a0) override { return target.GetViewSprite (a0); }
    // Both a0 and a2 can be written to by the target, as they are passed on without a copy.
    Sprite* PlaceSprite (Sprite* a0, const Sprite& a1, Rect& a2, float a3) override { return target.PlaceSprite (a0, a1, a2, a3); }
    void AddSpriteAsIs (const Sprite& a0) override { target.AddSpriteAsIs (a0); }
    void DrawTexture (const Sprite& a0, Texture* a1, float a2, float a3) override { target.DrawTexture (a0, a1, a2, a3); }
    void DrawTextureAt (const Sprite& a0, Texture* a1, const Rect& a2, float a3, float a4) override { target.DrawTextureAt (a0, a1, a2, a3, a4); }
    void DrawTexturePlaced (const Sprite& a0, Texture* a1, const Rect& a2, float a3) override { target.DrawTexturePlaced (a0, a1, a2, a3); }
    void AddSprite (const Sprite& a0) override { target.AddSprite (a0); }
    void ForwardToOutputUnits (int64_t a0, int64_t a1, int64_t a2) override { target.ForwardToOutputUnits (a0, a1, a2); }
    void GetColour (uint32_t* a0) override { target.GetColour (a0); }
    void SetClip (float a0, float a1, float a2, float a3) override { target.SetClip (a0, a1, a2, a3); }
    Texture* NewImageTexture (const ImageBytes& a0, int a1, int a2) override { return target.NewImageTexture (a0, a1, a2); }
    Texture* CreateTexture (int a0) override { return target.CreateTexture (a0); }
    Texture* NewTextTexture (const char* a0, const ModuleStyle* a1) override { return target.NewTextTexture (a0, a1); }
    Texture* NewIconTexture (const char* a0, float a1, float a2, float a3, float a4) override { return target.NewIconTexture (a0, a1, a2, a3, a4); }
    Texture* NewButtonTexture (const char* a0, const ModuleStyle* a1) override { return target.NewButtonTexture (a0, a1); }
    Texture* NewLightButtonTexture (const char* a0, const ModuleStyle* a1) override { return target.NewLightButtonTexture (a0, a1); }
    Texture* NewValueTexture (const char* a0, const ModuleStyle* a1, bool a2) override { return target.NewValueTexture (a0, a1, a2); }
    void InvalidateTextures () override { target.InvalidateTextures (); }
    void SetDragState (int a0, const Sprite& a1) override { target.SetDragState (a0, a1); }
    bool GetDragState (int* a0, Sprite* a1) override { return target.GetDragState (a0, a1); }
    void SetSlotColour (int a0, uint32_t a1) noexcept override { target.SetSlotColour (a0, a1); }
    // Unlike CreateModuleAPI this is a plain forward: the target builds the queue and is told
    // nothing of the wrapper. Ownership moves straight to the caller.
    std::unique_ptr<DedoridQueue> NewQueue (int a0) override { return target.NewQueue (a0); }
    const ChainLayout* GetChainLayout () noexcept override { return target.GetChainLayout (); }
    ParameterBlock* GetStoredParameters (int a0) noexcept override { return target.GetStoredParameters (a0); }
    // The pointer gives write access to the target's block. A test overriding SetParameterValue to
    // observe changes will not notice writes made through this pointer or the one from
    // GetStoredParameters.
    ParameterBlock* GetLiveParameters (int a0) noexcept override { return target.GetLiveParameters (a0); }
    void RememberParameters (int a0) noexcept override { target.RememberParameters (a0); }
    int GetSlotSetting (int a0, int a1) noexcept override { return target.GetSlotSetting (a0, a1); }
    void SetSlotSetting (int a0, int a1, int a2) noexcept override { target.SetSlotSetting (a0, a1, a2); }
    void LocateLinkTarget (int* a0, int* a1, const ModulationNode* a2) noexcept override { target.LocateLinkTarget (a0, a1, a2); }
    bool IsLinkTarget (const ModulationNode* a0) noexcept override { return target.IsLinkTarget (a0); }
    void RemoveLink (int a0, int a1) override { target.RemoveLink (a0, a1); }
    // Four arguments of one type: a swapped pair would still compile, so keep a0 to a3 in the
    // order of the declaration when editing.
    bool LinkParameters (int a0, int a1, int a2, int a3) override { return target.LinkParameters (a0, a1, a2, a3); }
    bool CheckParameterGraph () override { return target.CheckParameterGraph (); }
    void AddParameterSpot (int a0, int a1, const Sprite& a2) override { target.AddParameterSpot (a0, a1, a2); }
    void AddParameterSpotAsIs (const ParameterSpot& a0) override { target.AddParameterSpotAsIs (a0); }
    void SetInstrumentKind (int a0) noexcept override { target.SetInstrumentKind (a0); }
    int GetInstrumentKind () noexcept override { return target.GetInstrumentKind (); }
    void SetInputGain (float a0) noexcept override { target.SetInputGain (a0); }
    float GetInputGain () noexcept override { return target.GetInputGain (); }
    void SetInputGate (float a0) noexcept override { target.SetInputGate (a0); }
    float GetInputGate () noexcept override { return target.GetInputGate (); }
    void SetInputDynamics (float a0) noexcept override { target.SetInputDynamics (a0); }
    float GetInputDynamics () noexcept override { return target.GetInputDynamics (); }
    void SetInputSensitivity (float a0) noexcept override { target.SetInputSensitivity (a0); }
    float GetInputSensitivity () noexcept override { return target.GetInputSensitivity (); }
    void SetInputBrightness (float a0) noexcept override { target.SetInputBrightness (a0); }
    float GetInputBrightness () noexcept override { return target.GetInputBrightness (); }
    void SetStringChannel (int a0, int a1) noexcept override { target.SetStringChannel (a0, a1); }
    int GetStringChannel (int a0) noexcept override { return target.GetStringChannel (a0); }
    void SetStringGate (int a0, float a1) noexcept override { target.SetStringGate (a0, a1); }
    float GetStringGate (int a0) noexcept override { return target.GetStringGate (a0); }
    void SetStringNote (int a0, int a1) noexcept override { target.SetStringNote (a0, a1); }
    int GetStringNote (int a0) noexcept override { return target.GetStringNote (a0); }
    void SetInputSelector (int a0) noexcept override { target.SetInputSelector (a0); }
    void CopyPickedInput (float* a0) noexcept override { target.CopyPickedInput (a0); }

    // Public, so an override can ask the target first and alter just part of the answer. Being a
    // reference it cannot be reseated, which also rules out assigning one wrapper to another; a
    // copied wrapper shares the same target.
    ModuleAPI& target;
};
} // namespace tonvexa::test
