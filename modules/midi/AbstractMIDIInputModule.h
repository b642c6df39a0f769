#pragma once

// The MIDI input side of a module (a mixin beside its DedoridModule base): the list of inputs
// that can be chosen (with "MIDI control from DAW" first in the plug-in builds), the open
// inputs, the DAW input flag, a channel filter and a program-change switch per device, the
// device selector of the panel and the per-device selectors of the device view. It does not
// interpret MIDI: the using module implements HandleIncomingMidi (MidiInputReceiver), which the
// inputs' threads call, and reads the filters kept here.
//
// Threads: device operations run on the GL thread (selectors), the loading thread
// (construction, preferences) and the message thread (device-list changes); one recursive lock
// of the mixin serialises them (some call others). The filter maps are changed by selectors and
// read by the MIDI callback under a short lock of their own, never taken on the audio thread.
// The device-list connection is made and released on the message thread.

#include "framework/DedoridModule.h"
#include "modules/midi/MidiInputDevices.h"
#include "render/Rect.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ByteBuffer;
class EngineServices;
class RenderLoop;
class View;
class PatchNode;
struct ModuleAPI;

class AbstractMIDIInputModule : public MidiInputReceiver
{
public:
    static constexpr const char* kNoController = "No MIDI Controller";
    static constexpr const char* kAnyController = "Any MIDI Controller";
    static constexpr const char* kDawInput = "MIDI control from DAW";

    // The rolling selector of the panel: "No MIDI Controller", "Any MIDI Controller", then the
    // listed devices. A click asks the panel to open the device view instead of rolling.
    struct DeviceSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit DeviceSelector (AbstractMIDIInputModule& owner) : module (owner) {}
        int GetCount() override;
        std::string GetItemText (int index) override;
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        void Set (int value) override;
        int Get() override;
        // [any] Whether entry i is in effect (the device view draws it bright).
        bool IsChoiceActive (int index);

        AbstractMIDIInputModule& module;
    };

    // The device view's selectors of one device: enabled, program changes, channel.
    struct OneDeviceSelector : DedoridModule::DarkSlotMachineSelector
    {
        OneDeviceSelector (AbstractMIDIInputModule& owner, std::string device) : module (owner), name (std::move (device)) {}
        AbstractMIDIInputModule& module;
        const std::string name;
    };
    struct DeviceEnabledSelector : OneDeviceSelector
    {
        using OneDeviceSelector::OneDeviceSelector;
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };
    struct ProgramChangeSelector : OneDeviceSelector
    {
        using OneDeviceSelector::OneDeviceSelector;
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };
    struct ChannelSelector : OneDeviceSelector
    {
        using OneDeviceSelector::OneDeviceSelector;
        int GetCount() override { return 17; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };

    // What the device view shows and does, without its drawing (the view belongs to the user
    // interface's floor): pane 0 lists the device selector's choices, pane 1 the channels of the
    // device being configured; choosing a device row makes it the configured one, choosing a
    // channel row records the channel and opens the device. [gl]
    struct DeviceViewModel
    {
        explicit DeviceViewModel (AbstractMIDIInputModule& owner) : module (owner) {}

        // Rows of a pane: 0 the selector's choices, 1 nineteen, others none.
        int RowCount (int pane);
        // A row's text: pane 0 the choice's label ("No MIDI Controller" and "Any MIDI
        // Controller" as a single blank); pane 1 the device's name, a blank, "Any MIDI Channel
        // (OMNI)", "MIDI Channel 1" .. "MIDI Channel 16" (empty texts while no device is
        // configured).
        std::string RowText (int row, int pane);
        // A row's grey level: pane 0 1.0 for an entry in effect, else 0.3; pane 1 1.0 for the
        // device's channel row (row 2 without an entry) and for its name once it has an entry,
        // else 0.35.
        float RowGrey (int row, int pane);
        // A row chosen: always handled (true).
        bool Choose (int row, int pane);

        // The device being configured (empty: none) and its three selectors (none while empty).
        std::string device;
        std::unique_ptr<DeviceEnabledSelector> enabled;
        std::unique_ptr<ProgramChangeSelector> programs;
        std::unique_ptr<ChannelSelector> channel;
        AbstractMIDIInputModule& module;
    };
    // The device view: pane 0 the devices, pane 1 the channels of the device being configured,
    // and the detail box with its three selectors. A view of the user interface's floor
    // (ui/DeviceSelectorView.h), which installs its maker; the panel opens it through
    // OpenDeviceView.
    class DeviceSelectorView;
    using DeviceViewMaker = View* (*) (ModuleAPI& api, DeviceSelector& selector);
    // [message or gl] Installs the maker (null removes it).
    static void SetDeviceViewMaker (DeviceViewMaker maker) noexcept { deviceViewMaker.store (maker); }
    // [gl] Opens the device view on this module's device selector, drawn by a host API made
    // from `api` (the panel's); false when no maker is installed or it made no view.
    bool OpenDeviceView (RenderLoop& loop, ModuleAPI& api);

    // The detail box of the view (pixels, y down) in a view `height` high: 8 × 4 units at
    // x = 8 units, centred vertically, with a unit of max(1, round(scale × dpi ÷ 2.54)).
    static Rect DeviceDetailBox (float height, float scale, float dotsPerInch) noexcept;

    // [loader or message] Lists the devices and asks for the device-list notification; opens
    // nothing.
    AbstractMIDIInputModule (ModuleAPI& api, EngineServices& engine, PluginKind kind);
    // [any] Closes every input (their callbacks have ended when it returns) and lets go of the
    // device-list notification.
    ~AbstractMIDIInputModule() override;
    AbstractMIDIInputModule (const AbstractMIDIInputModule&) = delete;
    AbstractMIDIInputModule& operator= (const AbstractMIDIInputModule&) = delete;

    // --- device operations (GL, loader or message thread; serialised) -------------------------
    // Rebuilds the device list: the DAW entry first outside the standalone, then every input
    // whose name passes IsListedName. Open inputs stay open.
    void ListDevices();
    // Closes everything and clears the DAW flag, then opens what the text names: nothing, every
    // listed entry ("Any MIDI Controller"), the DAW input, or every listed device of that name.
    void SelectDevices (const std::string& choice);
    // Opens one listed device by identifier (the DAW entry sets the flag); false when it does
    // not open or reports no name.
    bool OpenDevice (const std::string& identifier);
    // "Name" or "Name (n)": records channel n (1..16) for the name, then makes sure the device
    // is open (the first listed device of that name that opens).
    bool ParseDeviceChannel (const std::string& text);
    // The same forms: records the channel, then closes the first open input of that name.
    void CloseDevice (const std::string& text);
    int FindOpenDevice (const std::string& name) const;
    int FindOpenDeviceById (const std::string& identifier) const;
    // [message] Lets go of the device-list notification (module stop).
    void ReleaseDeviceListConnection();
    // [message] The device-list notification: lists again, then reopens every input from the
    // new list while "Any MIDI Controller" is chosen.
    void DeviceListChanged();

    // --- filters (any thread but audio; short lock) ----------------------------------------
    // The channel of a device (0: any), 0 without an entry; whether it has an entry.
    int GetDeviceChannel (const std::string& name) const;
    bool HasDeviceChannel (const std::string& name) const;
    void SetDeviceChannel (const std::string& name, int channel);
    // Whether a device's program changes are received (false without an entry).
    bool GetProgramChange (const std::string& name) const;
    void SetProgramChange (const std::string& name, bool receive);
    // Both at once for the MIDI callback: false when the message must be dropped by channel.
    bool LookUpFilter (const std::string& name, int messageChannel, bool& receivesPrograms) const;

    // --- preferences (loader thread) --------------------------------------------------------
    // One "device : MIDI Device" block per chosen input, the DAW entry first, then the open
    // inputs: the name in quotes without quotes and line breaks (which a quoted value cannot
    // hold; names are compared without them), "channel" when the device has one (1..16) and
    // "program change : enabled" when it receives them. Nameless inputs are left out.
    void AppendDeviceBlocks (ByteBuffer& out);
    // Reads one such block: opens the input it names, records its channel (1..16) and its
    // program-change switch. False (nothing done) when it names no input.
    bool LoadDeviceBlock (const PatchNode& block);

    // --- reads ----------------------------------------------------------------------------
    // [any] The device list and the names of the open inputs, in order (copies).
    std::vector<MidiPortInfo> GetDeviceList() const;
    std::vector<std::string> GetOpenDeviceNames() const;
    int CountOpenInputs() const;
    // [any]
    bool IsDawInput() const noexcept { return dawInput.load (std::memory_order_acquire) != 0; }
    DeviceSelector& GetDeviceSelector() noexcept { return deviceSelector; }

    // [any] The family-name filter of the list: a name equal to "Tonvexa" in any case is
    // listed; a name starting (in any case) with "Tonvexa", "Quellor", "Serinth", "Cordaro" or
    // "Plenwire" is not (the family's own ports and products); everything else is.
    static bool IsListedName (const std::string& name);
    // [any] "Name (n)" split: the name, and n or 0 when the text has no parenthesised number.
    static std::string SplitDeviceChannel (const std::string& text, int& channel);

    // Set by the device selector's click; the panel reads and clears it and opens the view.
    std::atomic<std::uint8_t> deviceViewRequest { 0 };

protected:
    ModuleAPI& inputApi;
    EngineServices& inputEngine;
    PluginKind inputKind;

private:
    static inline std::atomic<DeviceViewMaker> deviceViewMaker { nullptr };

    void RecordChannel (const std::string& name, int channel);

    mutable std::recursive_mutex deviceLock;
    std::vector<MidiPortInfo> devices;                 // under deviceLock
    std::vector<std::unique_ptr<MidiInputPort>> openInputs; // under deviceLock; closed entries empty
    std::atomic<std::uint8_t> dawInput { 0 };

    mutable std::mutex mapLock;
    std::map<std::string, int> channels;        // by cleaned device name
    std::map<std::string, bool> programChanges; // by cleaned device name

    DeviceSelector deviceSelector { *this };

    // The device-list notification: its callback reaches the module only while it is attached.
    MidiDeviceListWatch listWatch;
};
