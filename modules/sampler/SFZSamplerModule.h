#pragma once

// The sampler module: sounds the notes of the incoming note frame from a sample bank. Its file
// is the bank (read with LoadSampleBank); three layers each hold at most one bank group, loaded
// into memory by the group loader (modules/sampler/SampleGroupLoader.h).
//
// Layers are published as immutable groups through a SweptHandOver: a replaced group is freed
// on the message thread once no audio block holds it, never on the audio thread and never
// while a voice may read it. Loading a group does not touch the voices: it raises a flag that
// the audio thread acts on at the start of its next block. `layerLock` only orders loaders.
//
// Threads: construction, Load, LoadFile, SaveWithFiles and SetLayerGroup on the loading,
// message or GL thread; ProcessAudio on the audio thread.

#include "framework/FileBasedDedoridModule.h"
#include "framework/SweptHandOver.h"
#include "modules/sampler/SampleBank.h"
#include "modules/sampler/SamplerInputFollower.h"
#include "modules/sampler/SamplerLayerRow.h"
#include "modules/sampler/SamplerVoice.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatManager;
}

class SFZSamplerModule : public FileBasedDedoridModule, private juce::Timer
{
public:
    // A bank group loaded into a layer: the bank group's label and regions, whose audio the
    // group owns. Held by shared ownership from a layer; voices only refer to its regions.
    struct Group : SampleGroup, std::enable_shared_from_this<Group>
    {
        Group() = default;
        explicit Group (const SampleGroup& bankGroup) : SampleGroup (bankGroup) {}
    };

    static constexpr int kLayerCount = 3;
    // Voices: room for a full frame of held notes plus releasing ones.
    static constexpr int kMaxVoices = 32;
    // Groups the audio thread holds (current layers and groups of voices still sounding).
    static constexpr int kMaxHeldGroups = 8;
    static constexpr int kInputRingSize = 1024;
    static constexpr int kLevelHistorySize = 256;
    static constexpr int kKnobValueCount = 21;
    static constexpr int kFileSizeLimit = 30000000;
    static constexpr const char* kFilePattern = "*.sfz;*.sfz.bookmark;*.flac;*.flac.bookmark;*.exs;*exs.bookmark";
    static constexpr const char* kFileTitle = "Select a Sample Bank or Sample file";
    static constexpr const char* kLoadError = "Error loading sampler";
    static constexpr const char* kNotice = "SAMPLER IS UNDER CONSTRUCTION!";
    // How often the message thread frees groups the audio thread let go of.
    static constexpr int kCollectIntervalMs = 250;

    // [loader or message] `formats` is the engine's audio-format registry and must outlive the
    // module; `bankPath` may be empty.
    SFZSamplerModule (ModuleAPI& api, const juce::String& bankPath, const LoadData& data,
                      juce::AudioFormatManager& formats);
    ~SFZSamplerModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [audio] Replaces the block's audio with the sum of the voices.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    bool Load (const LoadData& data) override;
    void Prepare (uint8_t channels, int rate, int blockSize) override;
    bool ProducesAudio() override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [gl] The panel: file row, the layers' group drums, region preview, pressure and
    // brightness knobs, balance slider, panel strip and the notice.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Captions and value texts of the controls.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    void LoadFile (const std::string& path) override;

    // [loader, message or GL] Loads bank group `groupIndex` for `rate` into `layer`. False when
    // the index is outside the bank or a sample file is missing (the layer keeps its group).
    bool SetLayerGroup (int layer, int groupIndex, double rate);
    // [loader, message or GL] The first bank group whose label equals `label` exactly.
    bool SetLayerGroupByLabel (int layer, const std::string& label, double rate);
    // [loader, message or GL] Empties the layer (the group selector's "-").
    void ClearLayer (int layer);
    // [loader] A "layerN" settings block.
    void LoadLayerSettings (const PatchNode& node, int layer);

    // [any but audio] The layer's group (empty when off).
    std::shared_ptr<Group> ShareLayer (int layer) const;
    const std::vector<SampleGroup>& GetBank() const noexcept { return bank; }
    const juce::String& GetBankPath() const noexcept { return bankPath; }
    double GetSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    int GetStrikeThreshold (int layer) const noexcept { return rows[(size_t) layer]->strikeThreshold.load (std::memory_order_relaxed); }
    void SetStrikeThreshold (int layer, int value) noexcept { rows[(size_t) layer]->strikeThreshold.store (value, std::memory_order_relaxed); }
    SamplerLayerRow& GetRow (int layer) noexcept { return *rows[(size_t) layer]; }
    // [gl] The group list of the layer opens on the next panel frame.
    void RequestGroupList (int layer) noexcept { openPopupLayer = layer; }
    // [gl] The layer and key the preview last showed (-1 and 0 before the first).
    int GetPreviewLayer() const noexcept { return previewLayer; }
    int GetPreviewKey() const noexcept { return previewKey; }
    Texture* GetPreviewTexture() const noexcept { return previewTexture; }
    Texture* GetNoticeTexture() const noexcept { return noticeTexture; }
    // [audio thread state, for tests] Voices now sounding, in ascending note id.
    int GetVoiceCount() const noexcept { return voiceCount; }
    const SamplerVoice& GetVoice (int index) const noexcept { return voices[(size_t) index]; }
    bool IsLayerSounding (int layer) const noexcept { return layerSounding[(size_t) layer].load (std::memory_order_relaxed) != 0; }
    float GetKnobValue (int index) const noexcept { return knobValues[(size_t) index].load (std::memory_order_relaxed); }
    float GetLevelHistory (int index) const noexcept { return levelHistory[(size_t) index].load (std::memory_order_relaxed); }

    // [message] Frees replaced groups that no block holds any more; answers how many. A
    // message-thread timer calls it every kCollectIntervalMs.
    int CollectRetiredGroups();

    // [stopped] Gives the module an input follower (none at construction; nothing in the
    // system makes one); null removes it.
    void SetFollower (std::unique_ptr<SamplerInputFollower> newFollower) noexcept { follower = std::move (newFollower); }

private:
    // [loader] True while no layer holds a group.
    bool AllLayersEmpty() const;
    void timerCallback() override;
    // [audio] Step 1: the block mixed to mono into `mono`, the input ring and the level.
    void TrackInput (const DedoridAudioBlock& block, float* mono) noexcept;
    int HoldGroup (Group* group) noexcept;
    void ReleaseUnusedGroups (const int* layerHeld) noexcept;
    int FindVoice (int id) const noexcept;
    SamplerVoice* InsertVoice (int id) noexcept;
    void RemoveVoiceAt (int index) noexcept;
    void AssignRegions (SamplerVoice& voice, const int* layerHeld) noexcept;
    void RenderVoice (SamplerVoice& voice, float* left, float* right, int n, double gainA, double gainB) noexcept;
    void RenderRegion (SamplerVoice& voice, bool isA, float* left, float* right, int n, double balance) noexcept;
    // [message or loader] The box, notice and preview textures; the box filled, the notice
    // written.
    void MakePanelTextures();
    // [gl] The region under the pointer over the preview area, drawn into the area.
    void RenderPreview (const Sprite& panel, const MouseState& mouse);

    // Replaces `bank` with the groups of `path`; the first error text, empty on success.
    std::string ReadBank (const juce::String& path);

    std::atomic<double> sampleRate { 0.0 };
    std::mutex layerLock;
    juce::String bankPath;
    juce::AudioFormatManager* formats = nullptr;
    int openPopupLayer = -1;
    std::vector<SampleGroup> bank;
    std::array<SweptHandOver<Group>, kLayerCount> layers;
    std::array<std::unique_ptr<SamplerLayerRow>, kLayerCount> rows;
    Texture* boxTexture = nullptr;
    Texture* noticeTexture = nullptr;
    Texture* previewTexture = nullptr;
    int previewLayer = -1;
    int previewKey = 0;
    std::atomic<bool> clearVoices { false };
    std::array<std::atomic<float>, kKnobValueCount> knobValues {};
    std::array<std::atomic<uint8_t>, kLayerCount> layerSounding {};

    // Audio thread: the voice table in ascending note id, held groups, input level state.
    std::array<SamplerVoice, kMaxVoices> voices {};
    int voiceCount = 0;
    std::array<std::shared_ptr<Group>, kMaxHeldGroups> heldGroups {};
    // The place in heldGroups of the group each layer played last block (-1 none).
    std::array<int, kLayerCount> lastLayerHeld { -1, -1, -1 };
    // Groups the audio thread let go of, freed by CollectRetiredGroups (single producer:
    // the audio thread; single consumer under layerLock).
    std::array<std::shared_ptr<Group>, 16> retireRing {};
    std::atomic<uint32_t> retireHead { 0 };
    std::atomic<uint32_t> retireTail { 0 };
    std::array<float, kInputRingSize> inputRing {};
    int inputIndex = 0;
    double level = 0.0;
    double previousLevel = 0.0;
    std::array<std::atomic<float>, kLevelHistorySize> levelHistory {};
    std::unique_ptr<SamplerInputFollower> follower;
};
