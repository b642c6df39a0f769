#pragma once

// "MIDI Control" (alias "MIDI Controller"), the module of the patch's slot 32: MIDI controllers
// as modulation sources for the whole patch, and patch changes by pedal, arrow key and program
// change.
//
// Ten rows, parameters 0..9 of the module's stored block, each a node that other modules link
// to: a CC row (node type 110 over the 64-value history of one controller, plain or latched),
// STRIKE, PRESSURE or BRIGHTNESS of the played notes, or a learn row that takes the next
// controller that moves. Two pedal CCs (previous and next patch, 14 and 15 by default), the
// up and down arrow keys and program changes step or load patches.
//
// Threads:
// - MIDI input threads (HandleIncomingMidi): filter by the device's channel and program-change
//   settings, push into the processor's MIDI queue (several producers; a full queue drops the
//   new message).
// - audio thread (ProcessAudio, ObserveFrame): the processor drains its queues, keeps the
//   histories, finds learned rows, turns pedals into steps; steps, releases and program changes
//   are handed to the controller through the engine's PatchStepRequests (never posted here).
//   Nothing allocates or locks.
// - GL thread (Render, selectors, row editor): every row change is written into the stored
//   block on this thread, the thread that copies the stored block for the player, so the
//   player's copies only ever see whole rows; learned rows reach it through a queue.
// - loader thread: construction, Load, LoadPreferences.

#include "framework/BoundedMpscQueue.h"
#include "framework/DedoridModule.h"
#include "modules/midi/AbstractMIDIInputModule.h"
#include "render/Sprite.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class EngineServices;
struct LoadData;
class PatchNode;
class View;

class MIDIControlModule final : public DedoridModule, public AbstractMIDIInputModule
{
public:
    static constexpr int kRowCount = 10;
    static constexpr int kSelectorCount = 12; // 0 previous-patch CC, 1 next-patch CC, 2..11 rows
    static constexpr int kChoiceCount = 131;  // LEARN CC, STRIKE, PRESSURE, BRIGHTNESS, CC 001..127
    static constexpr int kHistory = ModulationNode::kControllerHistory;
    static constexpr int kMidiQueueSize = 200;
    static constexpr int kSmallQueueSize = 10;
    static constexpr int kDefaultPreviousCC = 14;
    static constexpr int kDefaultNextCC = 15;
    static constexpr int kModeExpression = 0;
    static constexpr int kModeLatched = 2;

    // Milliseconds since the epoch; tests give a clock of their own.
    using Clock = std::int64_t (*)() noexcept;

    // A patch-step entry: -1, +1, or 0 for a release.
    struct StepEntry
    {
        std::int32_t step = 0;
        std::int64_t time = 0;
    };
    struct ProgramEntry
    {
        std::int32_t program = 0;
        std::int64_t time = 0;
    };
    struct LearnedRow
    {
        std::int32_t row = 0;
        ModulationNode node;
    };
    // A channel message as the MIDI queue holds it.
    struct QueuedMidi
    {
        std::uint8_t bytes[3] {};
        std::uint8_t size = 0;
    };

    // A queue written and read on the audio thread: a full one drops its oldest entry.
    template <typename T, int N>
    struct AudioRing
    {
        void Push (const T& item) noexcept
        {
            if (count == N)
                Pop();
            items[(size_t) ((head + count) % N)] = item;
            ++count;
        }
        bool Pop (T& item) noexcept
        {
            if (count == 0)
                return false;
            item = items[(size_t) head];
            head = (head + 1) % N;
            --count;
            return true;
        }
        void Pop() noexcept
        {
            T dropped;
            Pop (dropped);
        }
        std::array<T, N> items {};
        int head = 0;
        int count = 0;
    };

    // The block processing: histories, learning, pedals. Owned by the module; its tables are
    // the sources of the CC rows.
    class Processor
    {
    public:
        Processor (MIDIControlModule& owner, const ParameterBlock* live) noexcept;
        Processor (const Processor&) = delete;
        Processor& operator= (const Processor&) = delete;

        // [audio] One block: the frame (host controllers and program change, used while
        // `dawInput`), the toggle request, the MIDI queue; then histories, learning, pedals.
        void Process (const DedoridFrame* frame, bool dawInput) noexcept;

        // [any] The newest-last history of a controller, plain or latched (`latched`).
        const float* History (int controller, bool latched) const noexcept;
        // [any] The newest value of a controller's plain history.
        float Newest (int controller) const noexcept { return cc[(size_t) controller][kHistory - 1]; }

        BoundedMpscQueue<QueuedMidi, kMidiQueueSize> midiQueue;          // MIDI threads → audio
        BoundedMpscQueue<StepEntry, kSmallQueueSize> arrowQueue;        // GL → audio
        AudioRing<StepEntry, kSmallQueueSize> stepQueue;               // audio only
        AudioRing<ProgramEntry, kSmallQueueSize> programQueue;         // audio only
        AudioRing<LearnedRow, kSmallQueueSize> learnedQueue;           // audio only

        std::atomic<int> previousCC { kDefaultPreviousCC };
        std::atomic<int> nextCC { kDefaultNextCC };
        std::atomic<int> toggleRequest { 0 };
        std::atomic<std::int64_t> lastStepTime { 0 };
        std::atomic<int> droppedMidi { 0 };

    private:
        void Pedal (int controller, int step, std::int64_t now) noexcept;

        MIDIControlModule& module;
        const ParameterBlock* liveBlock;
        // 128 controllers × 64 values, index 63 the newest (0..1); controller 0 stays 0.
        alignas (64) float cc[128][kHistory] {};
        alignas (64) float latched[128][kHistory] {};
        float values[128] {};
    };

    // One of the twelve selectors: the two patch-step CCs and the ten rows.
    struct CCSelector : DedoridModule::DarkSlotMachineSelector
    {
        CCSelector() = default;
        int GetCount() override { return kChoiceCount; }
        std::string GetItemText (int index) override { return ChoiceLabel (index); }
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        void Set (int value) override;
        int Get() override;

        MIDIControlModule* module = nullptr;
        int index = 0;
    };

    // [loader] The factory's constructor: rows, preferences (devices, patch-step CCs), then the
    // patch's settings.
    MIDIControlModule (ModuleAPI& api, EngineServices& engine, const LoadData& data);
    // [message or loader] Closes the inputs (no MIDI callback runs afterwards), then the rest.
    ~MIDIControlModule() override;

    // --- DedoridModule -------------------------------------------------------------------------
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    void SetupPanel (const std::string& caption) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    bool Stop() override;
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    // [gl] A plain knob face at the row's value, without a value text.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    void Prepare (std::uint8_t flags, int sampleRate, int blockSize) override;

    // --- MIDI input ----------------------------------------------------------------------------
    // [MIDI thread] Channel filter, then program changes (only from devices that receive
    // them) and controllers pass into the MIDI queue; everything else is dropped.
    void HandleIncomingMidi (const std::string& deviceName, const juce::MidiMessage& message) override;

    // --- rows (GL or loader thread) ------------------------------------------------------------
    // Row kinds as the selectors name them: 0 learn, 1 STRIKE, 2 PRESSURE, 3 BRIGHTNESS, and
    // n + 3 for CC n.
    static std::string ChoiceLabel (int choice);
    // A CC row's node for controller `cc` in `mode` with floor, ceil and curve.
    ModulationNode MakeCCRow (int cc, int mode, float floor = 0.0f, float ceil = 0.5f, float curve = 0.0f) const noexcept;
    static ModulationNode MakeLearnRow() noexcept;
    static ModulationNode MakeNoteRow (int type) noexcept;
    // Writes a row into the stored block and tells the host its parameter kind (2 for a CC row,
    // 5 otherwise).
    void SetRow (int row, const ModulationNode& node);
    const ModulationNode& GetRow (int row) const noexcept;
    // The selector choice a row shows (0 learn, 1..3 note rows, cc + 3).
    int RowChoice (int row) const noexcept;
    // [gl] Applies the rows learned on the audio thread.
    void ApplyLearnedRows();

    // --- keys (GL thread) ----------------------------------------------------------------------
    // The arrow keys (while `allowed`: no overlay but the patch stepper, and the style's arrow
    // setting is "patchchange") and the number keys 1..9 of one frame. `upHeld`/`downHeld`: the
    // keyboard state; the presses of the frame tell a new hold.
    void HandleKeys (bool allowed, bool upHeld, bool downHeld, const KeyState& keys);

    // --- settings (Save/Load/LoadPreferences in MIDIControlSettings.cpp) -------------------
    // [loader] Reads the preferences file of the build; false when it could not be read.
    bool LoadPreferences();
    // [loader] The same from a parsed file (its first entry).
    void LoadPreferencesFrom (const PatchNode& root);
    // [message] The preferences text Save writes.
    std::string MakePreferencesText();
    // [any] "Preferences/midicontrol.txt" (standalone) or "Preferences/midicontroldaw.txt".
    std::string PreferencesPath() const;
    // [loader] Rows from a settings node (see the .cpp for the rules).
    void LoadRows (const PatchNode& settings);

    // --- panel (MIDIControlPanel.cpp) ---------------------------------------------------------
    // Places in fractions of the panel: wide at width ÷ height ≥ 1, tall otherwise. A zero
    // width means no place (the tenth row never has one; rows 6..9 none in the tall layout).
    struct Layout
    {
        bool wide = true;
        Rect device;
        std::array<Rect, kSelectorCount> selectors {};
        std::array<Rect, kRowCount> knobs {};
        Rect label;
    };
    static Layout LayOut (float width, float height) noexcept;

    // The row editor of a CC selector: its list of choices and, for a row that is not a learn
    // row, the graph of the row's mapping with its handles, live trail and buttons. A view of
    // the user interface's floor (ui/CCSelectorView.h), which installs its maker; the panel
    // opens it when a CC selector was clicked (the plain list without a maker).
    class CCSelectorView;
    using EditorViewMaker = View* (*) (MIDIControlModule& module, int selectorIndex);
    // [message or gl]
    static void SetEditorViewMaker (EditorViewMaker maker) noexcept { editorViewMaker.store (maker); }

    // The user interface installs the test that tells its patch stepper among the views (the
    // arrow keys also work while it is the overlay). [message or gl]
    using ViewTest = bool (*) (const View* view) noexcept;
    static void SetPatchStepperTest (ViewTest test) noexcept { patchStepperTest.store (test); }
    // [gl] Whether the arrow keys may step patches while `overlay` is the root's overlay view:
    // with none, or with the patch stepper (as the installed test tells).
    static bool ArrowKeysPassOverlay (const View* overlay) noexcept
    {
        const ViewTest test = patchStepperTest.load();
        return overlay == nullptr || (test != nullptr && test (overlay));
    }

    Processor& GetProcessor() noexcept { return processor; }
    CCSelector& GetSelector (int index) noexcept { return selectors[(size_t) index]; }
    int GetPendingStep() const noexcept { return pendingStep; }
    void SetClock (Clock c) noexcept { clock.store (c); }
    std::int64_t Now() const noexcept { return clock.load()(); }
    // [audio] The loudest voice of the last observed frame (age 0: none).
    const DedoridFrame::Voice& GetLoudestVoice() const noexcept { return loudest; }
    // [gl] A copy of it taken while the audio thread is not writing it; false (copy not made)
    // when four tries met a write.
    bool ReadLoudestVoice (DedoridFrame::Voice& out) const noexcept;
    // [gl] A row's value as its knob shows it: a CC row's value, a note row's value for the
    // loudest voice (0 without one), 0 for a learn row.
    float KnobValue (int row) const noexcept;
    float GetSampleRate() const noexcept { return (float) sampleRate; }
    EngineServices& GetEngine() noexcept { return inputEngine; }

    // Set by a CC selector's click: the selector whose editor opens with the next frame.
    std::atomic<int> editorRequest { -1 };

private:
    static inline std::atomic<ViewTest> patchStepperTest { nullptr };
    static inline std::atomic<EditorViewMaker> editorViewMaker { nullptr };

    std::array<CCSelector, kSelectorCount> selectors;
    Texture* patchChangeLabel = nullptr;
    Texture* deviceTexture = nullptr;
    std::array<Texture*, kSelectorCount> selectorTextures {};
    std::array<float, kRowCount> drawnKnobValues {}; // GL thread: the values the knobs show
    DedoridFrame::Voice loudest;
    // Even while `loudest` is whole; the audio thread makes it odd while it writes.
    std::atomic<std::uint32_t> loudestSequence { 0 };
    float arrowState = 0.0f;
    double sampleRate = 48000.0;
    std::atomic<Clock> clock;
    int pendingStep = 0; // audio thread
    // Learned rows from the audio thread to the GL thread (a full queue drops the new row).
    BoundedMpscQueue<LearnedRow, kSmallQueueSize> rowsToApply;
    Processor processor; // last: its constructor reads the live block
};
