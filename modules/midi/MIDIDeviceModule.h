#pragma once

// "MIDI Device": a MIDI keyboard or controller playing into the patch. Note-ons and note-offs
// from the chosen MIDI inputs become up to 8 voices merged into the passing note frame;
// control changes feed ten controller rows (parameters 0..9, CC nodes over 64-value plain or
// latched histories) that other modules cable to. A row set to "LEARN CC" takes the next
// controller that moves. Audio passes unchanged.
//
// Threads:
// - MIDI input threads (HandleIncomingMidi): keep note-on, note-off and control change, push
//   into the processor's MIDI queue (several producers; a full queue drops the new message).
// - audio thread (Process, ObserveFrame): the processor drains the queue, keeps the voices and
//   the histories, finds learned rows. Nothing allocates or locks.
// - message thread: opening and listing the inputs (the device selector posts there), the
//   device-list change handler.
// - GL thread (Render, selectors): row changes and learned rows are written into the stored
//   block here, the thread that copies the stored block for the player.
// - loader thread: construction and Load (device opening guarded by the device lock).

#include "framework/BoundedMpscQueue.h"
#include "framework/DedoridModule.h"
#include "modules/midi/MidiInputDevices.h"
#include "modules/midi/MidiOutputDevices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EngineServices;
struct LoadData;
class PatchNode;

class MIDIDeviceModule final : public DedoridModule, public MidiInputReceiver
{
public:
    static constexpr int kRowCount = 10;
    static constexpr int kShownRows = 3; // rows on the panel and in the settings
    static constexpr int kHistory = ModulationNode::kControllerHistory;
    static constexpr int kMidiQueueSize = 2000;
    static constexpr int kLearnQueueSize = 100;
    static constexpr int kMaxDeviceVoices = 8;
    static constexpr int kModeExpression = 0;
    static constexpr int kModeLatched = 2;
    static constexpr const char* kNoController = "No MIDI Controller";
    static constexpr const char* kAnyController = "Any MIDI Controller";

    struct QueuedMidi
    {
        std::uint8_t bytes[3] {};
        std::uint8_t size = 0;
    };
    struct LearnedRow
    {
        std::int32_t row = 0;
        ModulationNode node;
    };

    // The block processing: voices from notes, controller histories, learning. Its history
    // tables are the sources of the CC rows.
    class Processor
    {
    public:
        Processor (MIDIDeviceModule& owner, const ParameterBlock* live) noexcept;
        Processor (const Processor&) = delete;
        Processor& operator= (const Processor&) = delete;

        // [audio] One block: applies a pending all-notes-off, drains the MIDI queue into the
        // voice frame and the controller values, advances the voices and the histories, queues
        // a learned row. Answers the voice frame.
        const DedoridFrame& TakeMidi() noexcept;

        // [any] A controller's newest-last history, plain or latched.
        const float* History (int controller, bool latched) const noexcept;

        BoundedMpscQueue<QueuedMidi, kMidiQueueSize> midiQueue; // MIDI threads → audio
        BoundedMpscQueue<LearnedRow, kLearnQueueSize> learned;   // audio → audio (ObserveFrame)
        std::atomic<bool> allNotesOff { false };                 // any → audio
        std::atomic<int> droppedMidi { 0 };
        DedoridFrame voices; // the notes the devices hold down (at most 8)

    private:
        void EndNote (int key) noexcept;

        MIDIDeviceModule& module;
        const ParameterBlock* liveBlock;
        std::array<std::int32_t, 128> noteIds {}; // key → note id, -1 none
        alignas (64) float cc[128][kHistory] {};
        alignas (64) float latched[128][kHistory] {};
        float values[128] {};
    };

    struct DeviceSelector : DedoridModule::SlotMachineSelector
    {
        int GetCount() override;
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;

        MIDIDeviceModule* module = nullptr;
        int seenLength = 0;
    };

    struct CCSelector : DedoridModule::SlotMachineSelector
    {
        int GetCount() override { return 128; }
        std::string GetItemText (int index) override { return ChoiceLabel (index); }
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        void Set (int value) override;
        int Get() override;

        MIDIDeviceModule* module = nullptr;
        int row = 0;
    };

    // [loader] Default rows, the device list, then the patch's settings.
    MIDIDeviceModule (ModuleAPI& api, const LoadData& data, EngineServices& engine);
    // [message or loader] Closes the inputs (no MIDI callback runs afterwards), then the rest.
    ~MIDIDeviceModule() override;

    // --- DedoridModule -------------------------------------------------------------------------
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [MIDI thread] Note-on, note-off and control change pass into the MIDI queue.
    void HandleIncomingMidi (const std::string& deviceName, const juce::MidiMessage& message) override;

    // --- devices (message or loader thread; the device lock guards them) -----------------------
    // "No MIDI Controller", the accepted inputs, "Any MIDI Controller".
    void ListDevices();
    // Closes every open input (queuing an all-notes-off for the audio thread) and opens what
    // the device name names.
    void OpenDevice();
    // [any] The device name and a copy of the list.
    std::string GetDeviceName() const;
    std::vector<std::string> GetDeviceList() const;
    int CountOpenInputs() const;
    // [message or loader] Sets the name and opens it.
    void ChooseDevice (const std::string& name);
    // [any] Whether an input name begins with one of the product family's words (any case).
    static bool IsFamilyName (const std::string& name);
    // [any] Whether one of the family words appears anywhere in the name (any case).
    static bool ContainsFamilyWord (const std::string& name);

    // --- rows ------------------------------------------------------------------------------------
    // 0 "LEARN CC", 1..127 "CC 001".."CC 127".
    static std::string ChoiceLabel (int choice);
    ModulationNode MakeCCRow (int cc, int mode) const noexcept;
    static ModulationNode MakeLearnRow() noexcept;
    // [gl or loader] Writes a row into the stored block.
    void SetRow (int row, const ModulationNode& node);
    const ModulationNode& GetRow (int row) const noexcept;
    // The controller a CC row follows, 0 for any other row.
    int RowController (int row) const noexcept;
    // [gl] Writes the rows learned on the audio thread.
    void ApplyLearnedRows();
    // [loader] Rows from a settings node (the key's number places a row).
    void LoadRows (const PatchNode& settings);

    Processor& GetProcessor() noexcept { return processor; }
    DeviceSelector& GetDeviceSelector() noexcept { return deviceSelector; }
    CCSelector& GetCCSelector (int row) noexcept { return ccSelectors[(size_t) row]; }
    const DedoridFrame& GetOutputFrame() const noexcept { return output; }

    // Set by a CC selector's click: the row whose choice list opens with the next frame.
    std::atomic<int> popupRow { -1 };

private:
    void OpenInput (const MidiPortInfo& input);
    void PostToMessageThread (std::function<void (MIDIDeviceModule&)> work);

    DedoridFrame output;
    std::vector<int> updated; // note ids kept this block (reserved: no allocation per block)
    std::array<Texture*, kRowCount> rowTextures {};
    std::array<float, kShownRows> drawnValues {}; // GL thread: the values the knobs show
    Texture* deviceTexture = nullptr;
    mutable std::recursive_mutex deviceLock;
    std::string deviceName;
    std::vector<std::string> devices;
    std::vector<std::unique_ptr<MidiInputPort>> openInputs;
    // The device-list notification and the device operations posted to the message thread:
    // they reach the module only while it is attached.
    MidiDeviceListWatch listWatch;
    DeviceSelector deviceSelector;
    std::array<CCSelector, kShownRows> ccSelectors;
    BoundedMpscQueue<LearnedRow, kLearnQueueSize> rowsToApply; // audio → GL
    Processor processor; // last: its constructor reads the live block
};
