#pragma once

// "Neural Amp": plays the slot's audio through a neural amp model loaded from a ".nam" file (or
// a ".nam.bookmark", a zstd-packed one), with a noise gate before the model, input and output
// levels and an optional tone stack after it.
//
// The model runs on the host processor's worker thread, never on the audio thread. Each block
// the audio thread pushes its samples into the queue's input ring (one copy per queue channel)
// and pops the block the worker finished before from the output ring, so the module plays
// exactly one block (128 samples) late; when nothing is ready the block is silent and counted
// as an underflow (offline renders wait for the worker instead, see ExchangeChannels). The worker runs, per channel, the gate, the model processor and the tone
// stack of the current holder (NAMPimpl).
//
// Threads:
// - audio: ProcessAudio (ring pushes and pops, a counter; nothing else).
// - worker: ProcessWorkerBlock, through the base's Run loop; it alone processes audio with a
//   holder and switches tone stacks. It reads the current holder inside a section of its own
//   HandOverReader, from its channel-0 step to the end of its channel-1 step.
// - loading threads (construction, Load, LoadFile): build a whole holder, then publish it.
//   Replaced holders wait in a retire list until the worker has left the section that may use
//   them; the message thread frees them (its timer sweeps every 200 ms), never the audio or
//   the worker thread.
// - message: the timer also writes the line "Neural Amp underflow (<n> blocks)" at most once a
//   second; settings are written there.
// - GL: the panel. It writes levels straight into the processors (atomic) and tone-stack values
//   as one atomic value per control, which the worker applies at its next block.

#include "framework/FileBasedDedoridModule.h"
#include "framework/HandOver.h"
#include "framework/LoadData.h"
#include "framework/OfflineWait.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NAMPimpl;
struct Rect;

class NAMModule : public FileBasedDedoridModule, private juce::Timer
{
public:
    static constexpr int kBlock = 128;
    static constexpr int kQueueChannels = 2;
    // Model files of at most this many bytes travel inside a patch archive.
    static constexpr int kEmbedLimit = 10000000;
    static constexpr int kSweepIntervalMs = 200;
    static constexpr juce::uint32 kUnderflowLogIntervalMs = 1000;
    static constexpr const char* kUnderflowText = "Neural Amp underflow";
    static constexpr const char* kSelectorHint = "Select a tone stack for the Neural Amp model";
    static constexpr const char* kFileFilter = "*.nam;*.nam.bookmark";
    static constexpr const char* kChooserTitle = "Select a Neural Amp Model file (.nam)";
    static constexpr const char* kResourceKind = "neuralampmodels";

    enum Parameter
    {
        kEnable = 0,
        kInput = 1,
        kNoiseGate = 2,
        kOutput = 3,
        kBass = 5,
        kMiddle = 6,
        kTreble = 7
    };

    // The tone-stack choice (0 to 12, labels of tone_stack::ChoiceLabel), 1 ("DEFAULT") at first.
    struct ToneStackSelector : DarkSlotMachineSelector
    {
        ToneStackSelector() { configuredRows = rows = 1; }
        int GetCount() override;
        std::string GetItemText (int index) override;
        // [gl] Asks for the popup list: the panel's frame opens it through the UI's popup
        // hook; without one (no UI root) the request waits for TakeToneStackPopup.
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        // [any] Stored atomically; the worker picks it up at its next block.
        void Set (int index) override;
        int Get() override;

        // Relaxed: the worker compares it with what it built at every block; no other data
        // travels with it.
        std::atomic<int> value { 1 };
        std::atomic<bool> popupRequested { false };
    };

    // What the tone-stack popup list shows: every label, the current choice marked.
    struct ToneStackPopup
    {
        int itemCount = 0;
        int marked = -1;
    };

    // [message or loader] The module with the model at `modelPath` (may be empty): parameter
    // defaults and names, the settings of `data`, then the holder when audio runs.
    NAMModule (ModuleAPI& api, std::string modelPath, const LoadData& data);
    // [message or loader] Stops the timer and releases the holders (the worker has ended).
    ~NAMModule() override;

    // [audio] Bypass at parameter 0 <= 0.5; else the exchange with the worker.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [message] The settings lines.
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    bool Save (ByteBuffer& out) override { return SaveWithFiles (out, nullptr, false); }
    // [loader] Reads the settings lines; false only without a settings node.
    bool Load (const LoadData& data) override;
    // [worker] One channel of one block (see the class note).
    bool ProcessWorkerBlock (int channel, MonoBuffer* buffer) override;
    // [message, loader or host prepare; before the first block] Stores the rate; builds the
    // chosen model when none was built yet or the rate changed.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [gl] The panel.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using FileBasedDedoridModule::Render;
    // [gl] Captions and value texts of the knobs; knob 0 the on/off button.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    // [any] Width 3, kind 255.
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [message, loader or gl] A newly chosen model: built into a holder, published when it
    // loaded; a file that does not load leaves the playing model (and the saved path) as they
    // were. Nothing happens before the module is prepared or for an empty path.
    void LoadFile (const std::string& path) override;

    // [gl] What a drag of a knob to `value` does at once: INPUT and OUTPUT go straight to the
    // current holder's processors, BASS, MIDDLE and TREBLE to the worker as direct values.
    void KnobDragged (int parameter, float value);
    // [gl] The popup the last click on the selector asked for and no popup hook opened, once;
    // itemCount 0 when none.
    ToneStackPopup TakeToneStackPopup();

    // [message] Frees retired holders and writes the underflow line (the timer calls it).
    void ServiceMessageThread();

    // Reads for the panel and the tests. [any]
    std::string GetModelPath() const;
    // Why the module has no model, while it has none ("no model chosen", or the refusal of the
    // named one); empty while a model plays. The underflow line and the panel's status text
    // say it.
    std::string NoModelReason() const;
    bool IsModelLoaded() const noexcept { return modelLoaded.load(); }
    std::shared_ptr<NAMPimpl> ShareHolder() const { return holder.Share(); }
    int GetAppliedChoice() const noexcept { return appliedChoice.load(); }
    int GetRetiredCount() const { return retired.GetCount(); }
    std::uint32_t GetPendingUnderflows() const noexcept { return underflows.load(); }
    double GetSampleRate() const noexcept { return sampleRate.load(); }

    ToneStackSelector toneStackSelector;
    Texture* toneStackTexture = nullptr;

private:
    bool ExchangeBlock (DedoridAudioBlock& block, bool offline) noexcept;
    // [audio] Pushes both channels' `count` samples (a mono block passes its samples twice, one
    // copy per queue channel) and pops the previous block's two results into them. Offline, it
    // first waits (bounded) until the worker has been through every earlier block, so the
    // result is there and the module is one block late in every render.
    bool ExchangeChannels (float* first, float* second, int count, bool offline) noexcept;
    // [worker] After the channel-1 step of a block: counts it, noting whether it gave a result.
    void CountWorkerBlock (bool gaveResult) noexcept;
    static void Silence (DedoridAudioBlock& block) noexcept;
    // [worker] The channel-0 steps: take a new holder, rebuild tone stacks, apply direct values.
    NAMPimpl* BeginWorkerBlock() noexcept;
    void EndWorkerBlock() noexcept;
    // [loader] A holder for the path at the current rate, published when it loaded. True when
    // it was; otherwise the refusal is reported with its cause.
    bool InstallModel (const std::string& path);
    // [loader] Where a relative model reference is looked for after the patch's archive: the
    // patch's folder, then the folder chosen for neural amp models ("neuralampmodels").
    std::vector<std::string> ModelSearchFolders();
    void timerCallback() override;

    // Panel pieces. [gl]
    void DrawKnobSprite (const Sprite& panel, const MouseState& mouse, int parameter, const Rect& where);
    void DrawToneStackSelector (const Sprite& panel, const MouseState& mouse, RenderLoop& loop);

    std::atomic<double> sampleRate { 0.0 };
    mutable std::mutex pathLock; // guards modelPath between loading threads and saving
    std::string modelPath;
    std::string refusal; // the last refusal of a named model, cleared when a model loads (pathLock)
    std::atomic<bool> modelLoaded { false };
    std::atomic<int> appliedChoice { 0 };
    float lastOutput[256] {};

    // Holders: published by loading threads, read by the worker (the reader of its own
    // section counter), retired into the list the message thread sweeps.
    HandOverReader workerReader;
    RetireList retired { workerReader };
    HandOver<NAMPimpl> holder;
    // Worker-only state.
    NAMPimpl* workerHolder = nullptr;
    std::uint64_t workerSerial = 0;

    // Panel values for the tone stacks (bass, middle, treble); NaN when none is waiting.
    // Relaxed: each is taken whole by one exchange, and the stacks it reaches are the worker's.
    std::atomic<float> directTone[3];

    // The offline exchange: blocks pushed (audio thread), blocks the worker has been through
    // and whether its last one gave a result (worker writes, audio reads).
    std::uint32_t blocksWritten = 0;
    std::atomic<std::uint32_t> workerBlocks { 0 };
    std::atomic<bool> workerGaveResult { false };
    OfflineWorkerWait offlineWait;
    float offlineInput[2][256] {}; // audio: the block's input while the result is popped

    // Underflow blocks since the last log line (audio thread adds, message thread takes).
    std::atomic<std::uint32_t> underflows { 0 };
    juce::uint32 lastUnderflowLog = 0;
    bool underflowLogged = false;

    int popupMarked = -1; // [gl]
};
