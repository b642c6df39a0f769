#pragma once

// "RevOvovu": plays the guitar's notes with the timbre of a Small Audio Model. The module
// renders no audio of its own: once its model is ready it registers in every block's deep
// buffer, and the output stage's resynthesis asks it, per voice and block, for the harmonic
// shape the model holds for the voice's note at the voice's age (ShapeHarmonics).
//
// The model comes from the cache file "Cache/SAM/<name>.sam" in the data folder, or is built
// on the module's own thread "modloader" from one source: notes rendered through a hosted
// plug-in instrument, the regions of a ".opensampler" bank, a folder of ".wav" and ".stereo"
// files, or audio held in memory; the build then writes the cache file.
//
// Threads:
// - constructing thread: settings, the cache read, starting the build.
// - "modloader": the build; it writes the model while modelReady is clear and sets it last
//   (release). It stops between frames and items when the module is being destroyed; the
//   destructor joins it before anything is freed. Build buffers (the sample buffer and the
//   analysis arrays) live only while a build runs.
// - audio: Prepare, Process, ObserveFrame, ProcessAudioBlock, ShapeHarmonics; after seeing
//   modelReady (acquire) they read the model; nothing allocates or locks.
// - GL: the panel (RevOvovuModulePanel.cpp), reading the model after modelReady.
// - message: the folder chooser.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "modules/audio/sam/InstrumentSources.h"
#include "modules/audio/sam/SmallAudioModel.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PatchNode;

namespace juce
{
class AudioPluginInstance;
class AudioFormatWriter;
class FileChooser;
} // namespace juce

// The player base: an instrument module (plug-in kind 1) with no state of its own.
class DeepROAMModule : public DedoridModule
{
public:
    explicit DeepROAMModule (ModuleAPI& api) : DedoridModule (api, 1) {}
    ~DeepROAMModule() override;
};

class RevOvovuModule : public DeepROAMModule, private juce::Thread
{
public:
    // Makes the named plug-in instrument (on the message thread, at the engine's rate); null
    // when it is unknown or fails. Given by the factory, which knows the engine.
    using PluginMaker = std::function<std::unique_ptr<juce::AudioPluginInstance> (const std::string& name)>;

    static constexpr int kBlock = 128;
    static constexpr std::int64_t kSampleCapacity = 30000000; // the build's sample buffer
    static constexpr const char* kBuildMessage = "Generating Small Audio Model (SAM)... please wait";
    static constexpr const char* kCacheFolder = "Cache/SAM";
    static constexpr const char* kFilePattern = "*.wav;*.stereo";

    // Per-note level tables of one layer (no part of the system fills them).
    struct LevelFrameRing
    {
        std::uint8_t frames[1024][128] {};
    };
    struct InstrumentLayer
    {
        std::unique_ptr<LevelFrameRing> levelFrames[9][128];
        int levelCount = 3;
    };

    // The one additive voice bound to a module's model.
    struct SamVoice
    {
        explicit SamVoice (RevOvovuModule& o) : owner (o) {}
        // [audio] Adds 128 samples of the voice at `pitch` to out (see the class note).
        void Render (float pitch, float strike, float gain, float* out, float* attackCopy, float* outputCopy,
                     float outputRate) noexcept;

        RevOvovuModule& owner;
        int position = 0; // half frames
        int note = 0;
        float phases[128] {};
        float amplitudes[128] {};
    };

    // [loader] instrumentNode may be null (an empty model that never builds).
    RevOvovuModule (ModuleAPI& api, const PatchNode* instrumentNode, float outputGain, bool variationFlag,
                    PluginMaker pluginMaker = {});
    // [loader / message] Stops the build cooperatively, joins it, then frees the module.
    ~RevOvovuModule() override;

    // --- player (audio thread) ------------------------------------------------------------
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    bool WantsDeepAudio() override { return true; }
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    bool ShapeHarmonics (float note, float weight1, float weight0, float dynamics, int age,
                         const DedoridFrame::Voice* voiceRecord, float* amplitudes, float* noiseAmplitudes,
                         int64_t& reserved, int& offsetCell, float& blendWeight) noexcept override;
    // The layer mix and codes (used while no model is ready).
    bool MixLayerHarmonics (float note, float weight1, float weight0, float dynamics, int position, float* out) noexcept;
    bool LayerLevelCodes (int layer, float note, float dynamics, int position, std::uint8_t* out) noexcept;
    // The playing step of a position: up to 599, down to 100, up to 599 and held there.
    static int LayerStep (int position) noexcept;

    // --- panel (GL thread; RevOvovuModulePanel.cpp) ------------------------------------------
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    void DrawModelView (const Sprite& panel, const MouseState& mouse, const KeyState& keys);
    // [message] Opens the folder chooser; the chosen folder is not used.
    void OpenFolderChooser();
    // The level texture of a code: floor(code / 256 x 100 + 0.5) limited to 0..99.
    static int LevelTextureIndex (int code) noexcept;

    // --- build --------------------------------------------------------------------------------
    // [any] Whether the build thread is running.
    bool IsBuilding() const { return isThreadRunning(); }
    // [any] The full path of the cache file of this module's model.
    std::string GetCachePath() const;
    // [loader, before Prepare] Audio for the in-memory source: a WAV file's bytes.
    void SetRenderedAudio (const juce::MemoryBlock& wavBytes) { renderedAudio = wavBytes; }
    // [builder] Renders one note through the plug-in into the writer; false at rates below
    // 40000 Hz.
    static bool RenderPluginNote (juce::AudioPluginInstance& plugin, int note, juce::AudioFormatWriter& writer);
    // [builder] Phases (turns) and magnitudes / 2048 of the 2048-point transform of the first
    // 1024 samples.
    static void ComputeAttackSpectrum (const float* samples, float* phases, float* magnitudes);

    SmallAudioModel model;
    sam::InstrumentSettings settings;
    std::atomic<int> sampleRate { 0 };
    float outputGain = 6.0f;
    bool variationFlag = false;
    InstrumentLayer instrumentLayers[2];
    DedoridFrame outFrame;
    DedoridFrame observedFrame;
    DedoridFrame::Voice loudestVoice;
    SamVoice previewVoice { *this };
    // The message the cache read gave, when it refused the file (shown through the host API).
    std::string cacheError;
    static std::uint32_t variationCounter;

    // Panel state.
    int selectedNote = 0;
    int selectedRow = 0;
    std::pair<int, int> labelShown { -1, -1 };
    std::atomic<std::uint8_t> previewRequest { 0 };
    std::unique_ptr<juce::FileChooser> folderChooser;
    std::atomic<int> chooserOpenings { 0 };
    // Cleared by the destructor: a chooser request posted to the message thread finds the
    // module gone and does nothing.
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>> (true);
    static double trackScroll;
    Texture* buttonTexture = nullptr;
    Texture* buildMessageTexture = nullptr;
    Texture* progressTexture = nullptr;
    Texture* selectionLabelTexture = nullptr;
    Texture* levelTextures[100] {};

private:
    void run() override;
    // The build's steps; each answers false when the build was stopped.
    bool BuildFromPlugin();
    bool BuildFromSampleBank();
    bool BuildFromMemory();
    bool BuildFromFolder();
    // Appends one analysed item's frames at the running offset.
    void AppendItem (int frames);
    // Writes the cache (at a supported rate), numbers segments and marks the model ready.
    void FinishBuild (int rate);
    // Allocates / frees the build buffers.
    void BeginBuild();
    void EndBuild();
    bool StopRequested() const noexcept { return stopBuild.load (std::memory_order_relaxed); }

    PluginMaker pluginMaker;
    juce::MemoryBlock renderedAudio;
    std::atomic<bool> stopBuild { false };

    // Build buffers (only while a build runs).
    struct BuildBuffers;
    std::unique_ptr<BuildBuffers> build;
};
