#pragma once

// The base of the polyphonic generator instruments (plug-in kind 1): one generator voice per
// note of the frame. Each block the incoming frame becomes a frame of semitone notes (a bend
// of more than 4 semitones strikes a new note); every new note starts a voice, every voice
// follows its note's STRIKE, PRESSURE, BRIGHTNESS and GLIDE nodes with per-sample ramps,
// voices whose note ended are released and decay by RELEASE, and a released voice whose level
// fell below 0.001 is removed in the following block. Parameter 0 below 0.5 switches the
// module off: the block passes untouched and every voice is released.
//
// Input-EQ mode (a constructor switch): every note also gets an EQVoiceRenderer that removes
// the note's harmonics from the instrument input at the onset and hands them back over the
// release time; the rest of the input is mixed into the voices' output.
//
// Voices come from a fixed pool of kPoolSize made by the subclass's constructor (MakeVoicePool),
// and the entries sit in a fixed array sorted by note id, so nothing is allocated or freed on
// the audio thread; a note that finds the pool full is not started.
//
// Threads. Construction on the message or loader thread; Prepare and ProcessAudio on the audio
// thread; Render and DrawKnob on the GL thread, which reads the stored nodes and knobActivity.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/QuantizeFrame.h"
#include "modules/synth/SvfState.h"
#include "modules/synth/VoiceRenderer.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

class BaseMOD;

// The input-EQ renderer of one note: bank 1 finds the note's 11 bands in the input, bank 2
// removes them from the residual. Its bands keep their initial tuning unless Update is given
// band gains (the pool does not call it), so its synthesis stays silent until tuned.
class EQVoiceRenderer final : public VoiceRenderer
{
public:
    static constexpr int kBands = 11;

    // The values its owner's pool shares with every renderer for the block.
    struct Shared
    {
        double sampleRate = 44100.0;
        double releaseTimeMs = 500.0;
        double k1 = 0.0, k2 = 0.0; // attack coefficient and offset of the released removal
        double bandQ = 10.0;
        double smoothing = 1.0;    // per-sample factor reaching 0.01 after releaseTimeMs
    };

    explicit EQVoiceRenderer (const Shared* shared) noexcept : pool (shared) { Fresh(); }

    // [audio] As newly made: filters at their initial tuning, removal 1, synthesis 0.
    void Fresh() noexcept;
    void Start() noexcept override;
    // [audio] Retunes both banks to the harmonics of the voice's pitch and takes the 11 band
    // gains from data (nothing when data is null).
    void Update (const DedoridFrame::Voice& v, const float* data) noexcept override;
    void Release() noexcept override;
    bool IsFinished() const noexcept override { return finished; }
    int ReleasedAt() const noexcept override { return releasedAt; }

    // [audio] One sample: bands[1..11] the synthesised bands, residualOut the residual with
    // this note's harmonics removed. The mode is not read.
    bool ProcessSample (int mode, double x, double residual, double* bands, double& residualOut) noexcept;
    using VoiceRenderer::ProcessSample;

    double Removal (int band) const noexcept { return a[(size_t) band]; }
    double Synthesis (int band) const noexcept { return b[(size_t) band]; }

private:
    const Shared* pool = nullptr;
    int count = 0;
    int releasedAt = 0;
    bool finished = false;
    std::array<SvfState, kBands> input {};
    std::array<SvfState, kBands> residualBank {};
    std::array<double, kBands> a {};
    std::array<double, kBands> b {};
    std::array<float, kBands> gain {};
};

class BaseMOD : public DedoridModule
{
public:
    static constexpr int kPoolSize = 32;       // 16 sounding plus 16 releasing
    static constexpr int kBendAllowance = 4;   // semitones handed to the quantiser
    static constexpr float kRemoveLevel = 0.001f;
    static constexpr double kBendBase = 1.05946309436;
    static constexpr double kLn100 = 4.605170185988091;

    // Parameter nodes.
    enum Parameter
    {
        kSwitch = 0,
        kStrike = 2,
        kPressure = 3,
        kBrightness = 4,
        kGlide = 5,
        kMorph = 6,
        kAmp = 7,
        kRelease = 9,
        kParameters = 10
    };

    // One generator voice. Voices are made once (pool) and restarted for each note.
    class GeneratorVoice
    {
    public:
        virtual ~GeneratorVoice() = default;
        // [audio] The note's values of the block (voice null when the note is gone).
        virtual void SetParameters (const DedoridFrame::Voice* voice, double unused, int unusedA, int unusedB,
                                    float strike, float pressure, float brightness, float glide) noexcept = 0;
        // [audio] One sample at `frequency` (fraction of the sample rate) into out[0], out[1].
        virtual void RenderSample (float* out, double frequency, double amplitude) noexcept = 0;
        virtual void ReservedA() noexcept {}
        virtual void ReservedB() noexcept {}
        // [audio] The block of the voice into `buffer` (count set, silence), with the level
        // and cutoff (fraction of the sample rate) per sample.
        virtual void RenderBlock (const DedoridFrame::Voice* voice, StereoBuffer& buffer, const float* level,
                                  const float* cutoff, int count) noexcept = 0;
        // [audio] Back to the state of a new voice for this note (a pooled voice is reused).
        virtual void Restart (const DedoridFrame::Voice& voice) noexcept = 0;
    };

    struct VoiceEntry
    {
        int noteId = 0;
        int note = 0;
        float pitch = 0.0f;
        double strike = 0.0;
        std::uint8_t voiceFlag = 0;
        bool released = false;
        GeneratorVoice* voice = nullptr;
        int poolIndex = -1;
        float ampRamp = 0.5f;
        float glideRamp = 0.5f;
        float strikeValue = 0.0f, pressureValue = 0.0f, brightnessValue = 0.0f;
        double level = 0.0;
        double brightness = 0.0;
        float ampStep = 0.0f, glideStep = 0.0f;
    };

    // [message or loader] Kind 1; parameter defaults and captions; slot settings 0..9 to 6.
    // eqMode switches the input-EQ mode on and captions parameter 2 "MORPH".
    BaseMOD (ModuleAPI& api, bool eqMode, int unused);
    ~BaseMOD() override;

    // [audio] The block as above; answers the module's semitone frame.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [gl] The default panel, then STRIKE, PRESSURE, BRIGHTNESS and GLIDE as a knob column at
    // the left edge, lit by their activity; dragging a plain STRIKE or PRESSURE node turns it
    // back into its note-following type.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DedoridModule::Render;
    // [gl] Switch glyph, RELEASE with its seconds text, other knobs raw over 0..1.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    // [any] Width 3.0 (kind 255, the default).
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [message or loader] A new voice for the frame voice; must not fail.
    virtual std::unique_ptr<GeneratorVoice> CreateVoice (const DedoridFrame::Voice& voice) = 0;

    // [any] The caption of parameter i ("" for none).
    const char* Caption (int index) const noexcept;
    // [any] The RELEASE knob's text for value v: round(v × 50) as "<m div 10>.<m mod 10>s".
    static std::string ReleaseText (float v);

    // [audio, tests] Entries in ascending note id.
    int EntryCount() const noexcept { return entryCount; }
    const VoiceEntry& Entry (int i) const noexcept { return entries[(size_t) i]; }
    // [any] The display value of knob i (STRIKE, PRESSURE, BRIGHTNESS of the held voices).
    float KnobActivity (int i) const noexcept { return knobActivity[(size_t) i].load (std::memory_order_relaxed); }
    double SampleRate() const noexcept { return sampleRate; }
    double ReleaseTimeMs() const noexcept { return releaseTimeMs; }

    using EQPool = RendererPool<EQVoiceRenderer, kPoolSize>;
    // [audio] Input-EQ mode, once per block: reconciles the renderers with the frame (a copy
    // of other than 128 samples is left alone), then per sample runs every renderer on the
    // copy's left channel; left becomes the residual and right the renderers' synthesis, and
    // each renderer's band peaks land in the amplitudes of its voice copy's harmonics.
    void ProcessEQPool (StereoBuffer& copy, const DedoridFrame& frame) noexcept;
    // [audio, tests] The EQ renderers in use, in their order.
    const EQPool& EQRenderers() const noexcept { return eqPool; }
    const EQVoiceRenderer::Shared& EQShared() const noexcept { return eqShared; }

protected:
    // [message or loader] Fills the voice pool through CreateVoice; the subclass's constructor
    // calls it last.
    void MakeVoicePool();

    bool onsetPreRoll = false;
    double sampleRate = 0.0;

private:
    void RenderVoice (VoiceEntry& entry, const DedoridFrame::Voice* note, int n) noexcept;
    VoiceEntry* FindEntry (int noteId) noexcept;
    void RemoveEntryAt (int i) noexcept;
    void InsertEntry (const DedoridFrame::Voice& v) noexcept;
    float LiveValue (int index, float time) const noexcept;
    float NoteValue (int index, const DedoridFrame::Voice* v, int offset, float time) const noexcept;

    bool eqMode = false;
    EQVoiceRenderer::Shared eqShared;
    EQPool eqPool { &eqShared };
    StereoBuffer inputCopy;
    DedoridFrame::Voice renderCopy;
    DedoridFrame previousFrame;
    DedoridFrame outputFrame;
    NoteIdMap idMap;
    double releaseTimeMs = 500.0;
    std::array<std::atomic<float>, 20> knobActivity {};
    std::array<VoiceEntry, kPoolSize> entries {};
    int entryCount = 0;
    std::array<std::unique_ptr<GeneratorVoice>, kPoolSize> pool {};
    std::array<bool, kPoolSize> poolBusy {};
    StereoBuffer scratch;
    float levelRamp[MonoBuffer::kCapacity] {};
    float cutoffRamp[MonoBuffer::kCapacity] {};
    float renderTime = 0.0f;
};
