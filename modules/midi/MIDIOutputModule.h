#pragma once

// "MIDI Output": sends the MIDI that the patch's notes produce to a destination picked from a
// device list: "No MIDI output", "Direct MIDI output" (plug-in builds: the engine's MIDI output
// queue, which the processor moves into the host's MIDI buffer), or a system MIDI output
// (including the process's own port "Tonvexa Virtual" in the standalone). Everything that turns
// the notes into MIDI is inherited; this class adds the device list and its default choice,
// the device object, the delivery of each block's MIDI, the "device" settings line and the
// device selector.
//
// Threads: the device list, devices and the timer live on the message thread; ProcessPlugin on
// the audio thread uses the current device for one block and never waits (a replaced device is
// kept until no block can use it); the selector runs on the GL thread and hands device choices
// to the message thread.

#include "modules/midi/ExternalVSTModule.h"
#include "modules/midi/MidiOutputDevices.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MIDIOutputModule : public ExternalVSTModule, private juce::Timer
{
public:
    static constexpr const char* kNoOutput = "No MIDI output";
    static constexpr const char* kDirectOutput = "Direct MIDI output";
    static constexpr const char* kDirectOutputLabel = "Direct MIDI output to the DAW track";

    // An opened destination; made on the message thread, never changed afterwards, closed
    // when its last reference goes (which the module arranges to be on the message thread).
    struct Device
    {
        // [message] "Direct MIDI output" opens nothing; any other name opens the first system
        // output of that name that opens and reports a name; a failed open leaves the name
        // "No MIDI output" and no output.
        Device (const std::string& requestedName, ModuleAPI& api);
        Device (const Device&) = delete;
        Device& operator= (const Device&) = delete;

        bool IsDirect() const noexcept { return direct; }

        std::string name = kNoOutput;
        std::unique_ptr<MidiOutputPort> output;

    private:
        bool direct = false;
    };

    struct DeviceSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit DeviceSelector (MIDIOutputModule& owner) : module (&owner) { rows = configuredRows = 1; }

        // [gl] The text a row shows: the list entry, "Direct MIDI output to the DAW track" for
        // the direct entry.
        std::string GetDisplayText (int index);
        void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style) override;
        float GetHighlight (const Sprite& sprite, const MouseState& mouse) override;
        int GetCount() override;
        std::string GetItemText (int index) override;
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        // [gl or message] Makes entry `value` the current device, on the message thread.
        void Set (int value) override;
        int Get() override;

        MIDIOutputModule* module;
    };

    // [message or loader] The constructor the module factory calls for "MIDI Output".
    MIDIOutputModule (ModuleAPI& api, int slotIndex, EngineServices& engine, const juce::PluginDescription& description,
                      const LoadData& loadData);
    ~MIDIOutputModule() override;

    void SetupPanel (const std::string& caption) override;
    bool Stop() override;
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool exporting) override;
    bool Load (const LoadData& data) override;
    using ExternalVSTModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* converted, juce::MidiBuffer& midi,
                        juce::MidiBuffer& returned) noexcept override;

    // [message] Once, a second after construction (tests may call it earlier).
    void timerCallback() override;
    // [message] Reads the system's outputs into the device list.
    void RebuildDeviceList();
    // [message] The choice itself: entry i of the list becomes the current device ("No MIDI
    // output" drops it); an index outside the list does nothing.
    void ChooseDevice (int index);

    // [any] The default rule: the first entry starting with "LoopBe", "LoopMidi " (any letter
    // case) or "Tonvexa Virtual"; empty when none does.
    static std::string DefaultDeviceName (const std::vector<std::string>& list);
    // [any] Where the device selector goes in the panel, in fractions of the panel sprite.
    static Rect SelectorRect() noexcept;

    // [gl, message] A copy of the device list.
    std::vector<std::string> GetDeviceList() const;
    // [message] The current device (empty when none).
    std::shared_ptr<Device> GetCurrentDevice() const { return currentDevice; }
    int GetHostKind() const noexcept { return hostKind; }
    DeviceSelector& GetSelector() noexcept { return *selector; }
    // [message] The name the next save writes (empty: no line).
    const std::string& GetSavedName() const noexcept { return savedName; }

    std::atomic<int> popupRequest { -1 };
    std::atomic<std::uint8_t> active { 0 }; // the last block held voices

private:
    // [message] Replaces the current device, keeps the replaced one until no block can hold it,
    // and asks for the set-up messages again when a destination opens.
    void SetCurrentDevice (std::shared_ptr<Device> device);
    // [message] Lets go of replaced devices no block can hold any more; all of them with `all`.
    void ReleaseRetiredDevices (bool all);
    std::vector<std::string> BuildDeviceList();

    int hostKind = 0;
    mutable std::mutex listLock; // the list is replaced on the message thread, read on the GL thread
    std::vector<std::string> deviceList;
    std::unique_ptr<MidiDeviceListConnection> connection;
    // The current device: owned here on the message thread; the audio thread reads the plain
    // pointer inside its block span, and the drawing thread the name under the list lock.
    std::shared_ptr<Device> currentDevice;
    std::atomic<Device*> deviceForAudio { nullptr };
    std::string currentName = kNoOutput; // under listLock
    std::string chosenName; // the device the timer opens
    std::string savedName;  // the device the patch names: loaded, defaulted or picked
    std::unique_ptr<DeviceSelector> selector;
    Texture* drumTexture = nullptr;

    // Retiring: the audio thread marks the span in which it uses the device pointer and counts
    // finished blocks; a replaced device is let go once no block can still use it, so no output
    // is ever closed on the audio thread.
    std::atomic<int> inBlock { 0 };
    std::atomic<std::uint64_t> finishedBlocks { 0 };
    struct Retired
    {
        std::shared_ptr<Device> device;
        std::uint64_t blockMark;
    };
    std::vector<Retired> retired;
};
