#pragma once

// "Test Synth": the reference generator instrument. Each voice loops a band-noise wavetable
// of its note (one per MIDI note 28 .. 91, notes outside use the edge tables, transposed) at
// four times the sample rate, the right channel 100000 table samples ahead of the left, through
// two saturating ladder low-passes whose cutoff follows BRIGHTNESS, and decimates by four.
// PRESSURE reaches the output squared. The panel explains the four note dimensions.
//
// The tables (64 x 2^18 floats, 64 MiB) depend on the sample rate. They are built on the
// constructing thread when the engine rate is known, else (and after a rate change) on a
// builder thread that Prepare wakes; they are published through a hand-over, the instrument
// stays silent until tables of its rate are there (an offline render waits for them), and
// replaced tables are freed off the audio thread. Instances at the same rate share one table set.

#include "framework/OfflineWait.h"
#include "framework/SweptHandOver.h"
#include "modules/synth/BaseMOD.h"
#include "modules/synth/SampleHoldDecimator.h"
#include "modules/synth/VALadderFilter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The 64 wavetables of one sample rate.
struct StringsTableSet
{
    static constexpr int kFirstNote = 28;
    static constexpr int kLastNote = 91;
    static constexpr int kTables = kLastNote - kFirstNote + 1;
    static constexpr int kSize = 1 << 18;
    static constexpr std::uint32_t kSeed = 0x5eed1e55u;

    double sampleRate = 0.0;
    std::unique_ptr<float[]> samples; // kTables x kSize

    // [any] The table of a note limited to 28 .. 91.
    const float* Table (int note) const noexcept;

    // [loader, never audio] The set of a rate (> 0): a shared one while some holder keeps it,
    // else a new build (64 inverse FFTs of 2^18 points, seconds).
    static std::shared_ptr<const StringsTableSet> Acquire (double sampleRate);
};

class StringsModule final : public BaseMOD
{
public:
    static constexpr int kPanelWidthUnits = 3;
    static constexpr double kRightOffset = 100000.0;

    // [message or loader] STRIKE stored 0.5, pre-roll on, the voice pool, and the tables when
    // the engine rate is known.
    explicit StringsModule (ModuleAPI& api);
    ~StringsModule() override;

    std::unique_ptr<GeneratorVoice> CreateVoice (const DedoridFrame::Voice& voice) override;
    // [audio] BaseMOD's block with the published tables (silence while none fit the rate; an
    // offline block first waits for them, at most kOfflineWaitMs).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [gl] BaseMOD's panel, then the caption, two grey boxes and the four explanations.
    void SetupPanel (const std::string& caption) override;
    // [any] The four explanation texts of the panel, in drawing order.
    static constexpr int kPanelTexts = 4;
    static const char* PanelText (int i) noexcept;
    static const char* PanelCaption() noexcept;

    // [audio, before the first block] The rate; wakes the builder when the tables do not fit.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;

    // [any] Whether tables of the prepared rate are published (for tests).
    bool HasTablesFor (double rate) const;
    // [message, tests] Waits until tables of `rate` are published (at most `ms`).
    bool WaitForTables (double rate, int ms);

    // [audio] The current block's tables (null outside a block or while none fit).
    const StringsTableSet* CurrentTables() const noexcept { return current; }

    class PadVoice final : public GeneratorVoice
    {
    public:
        PadVoice (StringsModule& owner, const DedoridFrame::Voice& voice) noexcept;
        void SetParameters (const DedoridFrame::Voice* voice, double, int, int, float, float, float,
                            float glide) noexcept override;
        void RenderSample (float* out, double, double) noexcept override;
        void RenderBlock (const DedoridFrame::Voice* voice, StereoBuffer& buffer, const float* level,
                          const float* cutoff, int count) noexcept override;
        void Restart (const DedoridFrame::Voice& voice) noexcept override;

        int TableNote() const noexcept { return tableNote; }
        double Increment() const noexcept { return increment; }
        const VALadderFilter& LeftLadder() const noexcept { return ladderLeft; }

    private:
        StringsModule& owner;
        SampleHoldDecimator decimatorLeft, decimatorRight;
        VALadderFilter ladderLeft, ladderRight;
        double tablePosition = 1330.0;
        int tableNote = 60;
        double increment = 1.0;
        float oversampled[2][4 * MonoBuffer::kCapacity] {};
    };

private:
    void StartBuilder();
    void BuilderLoop();

    SweptHandOver<const StringsTableSet> tables;
    const StringsTableSet* current = nullptr;
    std::atomic<double> wantedRate { 0.0 };
    std::atomic<double> publishedRate { 0.0 }; // the rate of the last tables published
    OfflineWorkerWait offlineWait;
    std::mutex builderLock;
    std::condition_variable builderWake;
    bool stopBuilder = false; // under builderLock
    std::thread builder;
};
