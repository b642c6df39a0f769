#pragma once

// The tracker for a hexaphonic pickup: one audio channel per guitar string. Each 256-sample
// eight-channel block it runs one one-string tracker per string (built for the host's open
// note of that string) on the string's channel and merges their voices into one frame whose
// voices carry their strings: a candidate needs its pitch near the block's loudest peak, a
// start test (range, partial chains, harmonic score), a dominance score above the gate, the
// best harmonic score of all six strings by a margin, and no louder voice on its own string.
// The six string channels go on to the chain's audio as outputs 0..5.
//
// Threads:
// - the engine audio thread: ProcessAudio (hands the knob values to the tracking thread by
//   value) and RouteInputAudio;
// - the tracking thread: TrackBlock256 on the worker, or on the dedicated input device's
//   thread. It reads no parameter bank and owns the string trackers. It builds a string
//   tracker itself only on the worker; on the device thread (and for a rate set up on the
//   audio thread's first block) it asks the message thread, which builds the tracker (FFT
//   plans allocate) and hands it over through an atomic pointer; the replaced tracker goes
//   back the same way and is freed on the message thread (ServiceStringBuilds);
// - the GL thread: the panel, which reads only the module's atomic fields (levels, indicators,
//   statistics) and the display record, never a string tracker.

#include "framework/DedoridFrame.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/DedoridModule.h"
#include "recognition/HexStrings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class MonoTrackingModule;
class EngineServices;
class MessageThreadService;
struct LoadData;

class HexTrackerModule : public DirectInputThreadedDedoridModule
{
public:
    static constexpr int kStrings = 6;
    static constexpr int kBlock = 256;
    static constexpr int kInstrumentKind = 17;
    static constexpr int kMaxCandidates = 2 * kStrings;  // two per string
    static constexpr int kMaxStartedVoices = 7;          // a new voice only while at most 7 sound
    // A candidate is its own string's note unless another string holds its harmonics more than
    // this much louder (a pickup's crosstalk reaches a neighbour about 30 dB down).
    static constexpr float kCrosstalkBelowDb = 20.0f;
    static constexpr float kCrosstalkGain = 10.0f; // kCrosstalkBelowDb as a magnitude ratio
    static constexpr std::uint32_t kFrameFlags = 130;
    static constexpr const char* kFlashDescription = "Tonvexa 3 ZUV OREDA { model : Flash }";

    // "Expressive" (this tracker), "Flash" (swaps to the hexaphonic flash tracker).
    using TrackingSelector = HexTrackingModelSelector;
    // A string's input channel and open note, each lit while the string sounds (else while
    // hovered).
    using StringChannelSelector = HexStringChannelSelector;
    using StringTuningSelector = HexStringTuningSelector;

    // [message or loader] The catalogue's "Tonvexa 3 HEX": a tracker (kind 6) of eight
    // channels; knobs from the host's tracker settings; settings from data when it holds some.
    HexTrackerModule (ModuleAPI& api, EngineServices* engine, bool threaded, const LoadData* data = nullptr);
    // Stops the tracking first, then frees the string trackers.
    ~HexTrackerModule() override;

    int GetTrackerBlockSize() override { return kBlock; }
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }

    // [audio] Hands the knob values of this block to the tracking thread, then as the base.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [the preparing thread, or the audio thread's first block] Records the rate; the string
    // trackers are built for it before the next tracked block (see the class note).
    void StartTracking (int rate) override;
    // [tracking] The merge of one eight-channel block (see the class note); null before a rate,
    // for other sizes and for other formats.
    DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) override;
    // [audio] Outputs 0..5 carry the string channels (outputs 6, 7 silent); a block of another
    // format becomes mono silence.
    void RouteInputAudio (DedoridAudioBlock* block) noexcept override;
    // [device] Queues the eight device channels unmapped (queue channel c = device channel c):
    // the string map applies once, when the block is read. False unless both the device and
    // the queue have eight channels; with too little room nothing is queued (the overflow line).
    bool PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                             DedoridQueue* queue) noexcept override;

    // [message] "gate : " and "dynamics : " of the host's shared settings.
    bool Save (ByteBuffer& out) override;
    // [message or loader] "gate" and "dynamics" (clamped to 0..1; anything but one number
    // counts as 0) to the host and the knobs.
    bool Load (const LoadData& data) override;

    // [gl] The panel (its own file).
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [any] Caption, value text and form of knob i; false for indexes without a knob.
    bool KnobText (int index, std::string& caption, std::string& valueText, int& form);
    // [gl] A GATE change: the host's gate, and the statistics start again.
    void ApplyGateChange (float value);
    // [any] The panel's statistic texts as whole numbers: latency (ms), tracking ratio (%),
    // short notes (%).
    int LatencyText() const noexcept;
    int TrackingRatioText() const noexcept;
    int ShortNoteText() const noexcept;
    // [any] 2 × the largest of the six string levels: the input meter.
    float InputMeterFill() const noexcept;

    // [message] Builds the string trackers the tracking thread asked for and frees those it
    // gave back. A timer calls it every 50 ms; tests call it directly. Answers the builds made.
    int ServiceStringBuilds();

    // [any] The window of a string tracker (samples): four periods of the open note.
    static float WindowFor (int openNote, double rate) noexcept;

    // What the tracking thread uses of the knobs, stored by the audio thread each block (live
    // values) and by the threads that set knobs. Relaxed: each value stands alone.
    struct TrackingSettings
    {
        std::atomic<float> noiseFloor { -78.0f }; // dB
        std::atomic<float> gate { 0.14f };
        std::atomic<float> tolerance { 0.5f };    // T²/2
        std::atomic<float> confidence { 0.5f };
        std::atomic<float> inputGain { 1.0f };    // linear
        std::atomic<float> dynamicsGain { 1.0f }; // linear
    };
    TrackingSettings settings;
    // [message, loader or gl] The knob values the panel compares with to see a change.
    void RememberKnobs() noexcept;
    // [any but tracking] Stores the given bank's values into `settings`.
    void StoreSettings (bool live) noexcept;

    // --- shared with the panel (atomic) -------------------------------------------------------
    std::atomic<float> stringSounding[kStrings] {};
    std::atomic<float> trackingRatio { 0.0f };
    std::atomic<float> gateIndicator { 0.0f };
    std::atomic<std::int32_t> stringChannel[kStrings] {};
    std::atomic<std::uint8_t> configurePage { 0 };
    std::atomic<float> stringLevel[kStrings] {};  // each string tracker's input level, copied per block
    std::atomic<std::uint8_t> hasHexInput { 0 };
    std::atomic<std::int32_t> sampleRate { 0 };   // 0 until tracking starts

    // Statistics.
    std::atomic<float> latencySum { 0.0f };       // ms
    std::atomic<std::int32_t> newVoiceCount { 0 };
    std::atomic<std::int32_t> removedVoiceCount { 0 };
    std::atomic<std::int32_t> shortVoiceAgeSum { 0 };
    std::atomic<std::uint8_t> lastRemovedShort { 0 };
    std::atomic<double> harmonicEnergySum { 0.0 };
    std::atomic<double> levelSum { 0.0 };

    // Display record (written by the tracking thread; a torn read misdraws one frame).
    std::atomic<std::int32_t> displayCount { 0 };
    float displayPitch[kStrings] {};
    float displayPressure[kStrings] {};
    std::int32_t displayAge[kStrings] {};

    // --- tracking thread ------------------------------------------------------------------------
    int stringNote[kStrings] {};                  // the open note each tracker was built for
    std::unique_ptr<MonoTrackingModule> stringTrackers[kStrings];
    DedoridFrame outputFrame;
    DedoridFrame emptyFrame;                      // the string trackers' incoming frame
    DedoridAudioBlock monoBlock { kBlock };       // one string's samples
    struct ScoreMemory
    {
        int lastNote = -1;
        float lastScore = 0.0f;
    };
    ScoreMemory scoreMemory[kStrings];
    float blockMs = 0.0f;                         // 256 samples at the tracking rate

    // --- audio thread ---------------------------------------------------------------------------
    DedoridAudioBlock inputCopy { 128 };          // the last eight input channels

    // --- panel ----------------------------------------------------------------------------------
    Texture* latencyTexture = nullptr;
    Texture* ratioTexture = nullptr;
    Texture* shortTexture = nullptr;
    float cachedLatency = -1.0f;
    int cachedRatio = -1;
    int cachedShort = -1;
    Texture* noHexInputTexture = nullptr;
    Texture* configureTexture = nullptr;
    Texture* overlayTexture = nullptr;
    Texture* trackingSelectorTexture = nullptr;
    // Tuning selectors (string s) then channel selectors (kStrings + s), each drum in its own
    // texture.
    std::unique_ptr<DedoridModule::SlotMachineSelector> stringSelectors[2 * kStrings];
    Texture* stringSelectorTextures[2 * kStrings] {};
    // The note display's point buffers, rewritten every frame (the line sprites point into them).
    float needlePoints[kStrings * 8] {};
    float levelPoints[kStrings * 4] {};
    float appliedDynamics = -1.0f;  // the knob values last handed to the host
    float appliedGate = -1.0f;
    float appliedGain = -1.0f;
    TrackingSelector trackingSelector { *this, 0, kFlashDescription };

protected:
    // [tracking on the worker, or message] A string tracker for an open note at a rate, prepared
    // for it. Tests replace it with trackers whose results and spectra they script.
    virtual std::unique_ptr<MonoTrackingModule> MakeStringTracker (int openNote, int rate);

private:
    struct Candidate
    {
        float key = 0.0f;                         // −max(pressure, 1): the loudest first
        DedoridFrame::Voice voice;
        bool accepted = false;
    };

    // [tracking] Builds or asks for the trackers of a new rate and of changed open notes; false
    // while some string has no tracker.
    bool ServiceStringTrackers();
    void InsertCandidate (const DedoridFrame::Voice& voice, int s, bool accepted, bool replace) noexcept;
    bool StartAccepted (MonoTrackingModule& tracker, int s, float pitch) const noexcept;
    float HarmonicSum (MonoTrackingModule& tracker, float f) const noexcept;
    // Whether a string other than `s` holds the harmonics of f more than kCrosstalkBelowDb
    // louder than string s does: the note at f on string s is that string's crosstalk.
    bool LouderOnAnotherString (int s, float f) const noexcept;
    void ContinueVoice (DedoridFrame::Voice& voice, float pitch, float pressure, const Harmonic* harmonics) noexcept;
    // The output voice that continues a string tracker's voice: the same note id, or the id
    // a restart in place gave it (the string tracker keeps its own id).
    DedoridFrame::Voice* FindContinued (const DedoridFrame::Voice& voice) noexcept;
    void Merge (DedoridFrame* const (&results)[kStrings], float gate) noexcept;
    static float CurrentPressureOf (const DedoridFrame::Voice& voice) noexcept;
    // [message or gl] The "NO HEX INPUT!" label in the style's grey.
    void DrawNoHexInput();

    // The string trackers in hand-over with the message thread, and its service of them.
    HexStringBuilds<MonoTrackingModule> builds;
    int trackingRate = 0;                         // tracking thread
    Candidate candidates[kMaxCandidates];
    int candidateCount = 0;
    std::unique_ptr<MessageThreadService> service;
};
