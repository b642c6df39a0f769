#pragma once

// The base of every module that turns the chain's note frames into MIDI: the MIDI settings a
// user picks on the panel (format, legacy channel, bend range, pressure mode, editor window),
// five knobs shaping the MIDI, six user widgets whose knobs can drive controllers, and the
// real-time converter that keeps the MIDI state between blocks, sends the set-up messages and
// calls FrameToMidi. The concrete module delivers each block's MIDI in ProcessPlugin.

#include "framework/DedoridModule.h"
#include "framework/IncomingNotes.h"
#include "framework/QuantizeFrame.h"
#include "modules/midi/FrameToMidi.h"
#include "render/Rect.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class EngineServices;
struct TransportState;

struct AbstractMIDIOutputModule : DedoridModule
{
    static constexpr int kWidgetCount = 6;
    static constexpr int kFirstWidgetParameter = 10;
    static constexpr int kUnmapped = -1000;
    static constexpr int kTextureCount = 6;
    static constexpr int kKnobDisplayCount = 15; // parameters 2 .. 16
    static constexpr int kMidiReserveBytes = 8192;

    // --- the real-time converter -------------------------------------------------------------
    // Keeps the MIDI state of one receiving instrument between blocks. TakeFrame and
    // ConvertFrame run on the audio thread, once per block; the settings below are written by
    // the selectors (GL thread) and the settings loader with atomic stores and read once per
    // block, so a change takes effect at the next block.
    struct AbstractProcessor
    {
        // [message] `live` is the module's live parameter block (not owned).
        explicit AbstractProcessor (ParameterBlock* live);
        virtual ~AbstractProcessor() = default;
        AbstractProcessor (const AbstractProcessor&) = delete;
        AbstractProcessor& operator= (const AbstractProcessor&) = delete;

        // [audio] Copies the whole frame into the input frame and returns the copy.
        virtual DedoridFrame* TakeFrame (const DedoridFrame* frame) noexcept;
        // [audio] Writes this block's MIDI (set-up first when pending, then FrameToMidi) into
        // `midi` and returns the frame converted: the input frame, or the semitone frame in the
        // legacy format. `transport` may be null (beat 0).
        virtual DedoridFrame* ConvertFrame (DedoridAudioBlock* block, const TransportState* transport) noexcept;

        // [audio] The semitone frame of the legacy format: whole-key notes that follow the input
        // under pitch bend (a single note within the bend range) or restart on a new key; at most
        // eight notes.
        static void BuildLegacyFrame (const DedoridFrame& input, DedoridFrame& legacy, int bendRange,
                                      NoteIdMap& ids) noexcept;

        // [any] The four controller pairs of the widget mappings: mappings -127..-1 in widget
        // order give (controller, parameter 10 + widget); unused pairs have number 0.
        void PickControllers (int numbers[4], const ModulationNode* nodes[4]) const noexcept;

        ParameterBlock* parameters = nullptr;
        DedoridFrame inputFrame;
        DedoridFrame legacyFrame;
        DedoridFrame previousFrame;
        NoteIdMap legacyIds;
        MidiSentValues sentValues;
        std::uint8_t previousMultiChannel = 1;
        std::uint8_t previousMpe = 1;
        int previousChannel = 0;
        int previousBendRange = 48;
        std::atomic<std::uint8_t> setupPending { 1 };
        MidiNoteMap noteMap;
        int sampleRate = 0;
        std::atomic<std::uint8_t> mpe { 1 };
        std::atomic<std::uint8_t> multiChannel { 1 };
        std::atomic<int> bendRange { 48 };
        std::atomic<int> pressureMode { 1 };
        // -1000 unset, -127..-1 MIDI controller 1..127, 0 or more a hosted plug-in parameter.
        std::atomic<int> widgetMappings[kWidgetCount] { kUnmapped, kUnmapped, kUnmapped,
                                                        kUnmapped, kUnmapped, kUnmapped };
        juce::MidiBuffer midi; // this block's messages, all at sample 0

    private:
        void WriteSetup (int bendRangeNow, bool mpeNow) noexcept;
        void EndAllNotes() noexcept;
    };

    // --- user widgets ------------------------------------------------------------------------
    struct _Widget
    {
        float aspect = 1.0f;
        float x = 0.2f, y = 0.2f, w = 0.2f, h = 0.2f;
        std::string label;

        _Widget() = default;
        _Widget (const _Widget&) = delete;
        _Widget& operator= (const _Widget&) = delete;
        virtual ~_Widget() = default;
        // [gl] Draws parameter p of the block into the texture.
        virtual void Draw (const ParameterBlock& nodes, int p, Texture* texture, const ModuleStyle& style) = 0;
    };

    struct KnobWidget : _Widget
    {
        void Draw (const ParameterBlock& nodes, int p, Texture* texture, const ModuleStyle& style) override;
    };

    struct LabelWidget : _Widget
    {
        LabelWidget() { aspect = 0.0f; }
        std::string text;
        void Draw (const ParameterBlock& nodes, int p, Texture* texture, const ModuleStyle& style) override;
    };

    // --- selectors (GL thread; they write the processor's settings atomically) ---------------
    // A selector of the panel's column. `listRow` (a PanelPlan::SelectorKind, -1 for none) is
    // the row whose popup list a left click on the drum asks for instead of stepping; a right
    // click steps the drum back as every drum does.
    struct ModuleSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit ModuleSelector (AbstractMIDIOutputModule& owner, int row = -1) : module (&owner), listRow (row) {}
        // [gl] Records the list request with the module (the panel opens it in the same frame).
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        AbstractMIDIOutputModule* module;
        int listRow;
    };

    struct FormatSelector : ModuleSelector
    {
        using ModuleSelector::ModuleSelector;
        static constexpr const char* kNames[3] { "MIDI 1.0 LEGACY", "MIDI 1.0 MULTI-CHANNEL", "MIDI MPE" };
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };

    struct ChannelSelector : ModuleSelector
    {
        using ModuleSelector::ModuleSelector;
        int GetCount() override { return 16; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override { return 0; }
    };

    // The channel row's popup list: the channel selector's items and choice, with the channel
    // of stored parameter 1 as its current item (the channel selector itself answers 0), so the
    // list opens on the channel the drum shows.
    struct ChannelListSelector : ChannelSelector
    {
        using ChannelSelector::ChannelSelector;
        int Get() override;
    };

    struct BendRangeSelector : ModuleSelector
    {
        using ModuleSelector::ModuleSelector;
        static constexpr int kRanges[9] { 0, 1, 2, 4, 8, 12, 24, 36, 48 };
        int GetCount() override { return 9; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };

    struct AftertouchSelector : ModuleSelector
    {
        using ModuleSelector::ModuleSelector;
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };

    struct EditorSelector : ModuleSelector
    {
        using ModuleSelector::ModuleSelector;
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };

    // --- panel layout --------------------------------------------------------------------------
    // Where the panel's parts go, in fractions of the panel sprite; the drawing places the
    // selectors, the hint, the knobs and the dividers from it.
    struct PanelPlan
    {
        enum SelectorKind
        {
            format = 0,
            channel = 1,
            pressure = 2,
            bendRange = 3
        };
        struct Row
        {
            SelectorKind selector;
            Rect rect;
        };

        Rect column;
        Row rows[4] {};
        int rowCount = 0;
        bool hint = false;
        Rect hintRect;
        bool knobs = false;
        Rect knobRects[5]; // parameters 2 .. 6
        bool dividers = false;
        Rect dividerRects[2];
    };

    // [any] The layout for a panel `width` units wide. `legacy`: neither MPE nor multi-channel;
    // `hintShown`: the hint texture holds text and the style shows hints.
    static PanelPlan PlanPanel (int width, bool showFormat, bool acceptsMidi, bool legacy, bool showBendAndPressure,
                                bool hintShown) noexcept;

    // --- the module --------------------------------------------------------------------------
    // [message or loader] Kind 1 (instrument). Writes the parameter defaults into the slot's
    // stored block, registers the parameters' roles, remembers them as the slot's defaults and
    // makes the converter.
    AbstractMIDIOutputModule (ModuleAPI& api, EngineServices& engine, const juce::PluginDescription& description,
                              bool acceptsMidi, bool producesMidi);
    ~AbstractMIDIOutputModule() override;

    using DedoridModule::Render;
    void ObserveFrame (const DedoridFrame* output) noexcept override;
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    bool ProducesAudio() override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [audio] Delivers the block's MIDI (to a plug-in, a device, the engine's queue, a display);
    // may fill `returned` and the audio block.
    virtual void ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* converted, juce::MidiBuffer& midi,
                                juce::MidiBuffer& returned) noexcept = 0;

    // [any] The selector of a row.
    SlotMachineSelector& SelectorOf (PanelPlan::SelectorKind selector) noexcept;
    // [gl] The item a selector row shows: the selector's current item; for the channel row the
    // channel of stored parameter 1 (the channel selector itself answers 0).
    int ShownItem (PanelPlan::SelectorKind selector);

    // [gl] After a knob drag changed parameter p: the 'STRIKE', 'PRESSURE' and 'CC 74' knobs
    // that became plain values follow the note's strike, pressure or brightness again (a fresh
    // node of that kind); every other knob keeps its node.
    void KnobDragged (int parameter);

    // [any] The three settings as stored in the converter.
    bool IsLegacyFormat() const noexcept;

    // [audio] The enable parameter (0) of the live block now; 1 without a block.
    float EnableValue() const noexcept;

    // [message] The per-plug-in preferences file "Preferences/<name>.txt" (the name made a
    // legal file name, so it cannot leave the folder): writes window size and bend range;
    // reads the window size back (0 when the file, its parse or the entry is missing).
    [[nodiscard]] static std::string WritePluginPreferences (const std::string& pluginName, int bendRange,
                                                             int windowSize);
    static int ReadPluginWindowSize (const std::string& pluginName);
    static std::string PluginPreferencesPath (const std::string& pluginName);

    EngineServices& engine;
    juce::PluginDescription description;
    double sampleRate = 0.0;
    std::uint8_t showFormat = 1;
    std::uint8_t acceptsMidi = 1;
    std::uint8_t producesMidi = 0;
    std::uint8_t showBendAndPressure = 1;
    std::unique_ptr<_Widget> widgets[kWidgetCount];
    BendRangeSelector bendRangeSelector { *this, PanelPlan::bendRange };
    AftertouchSelector aftertouchSelector { *this, PanelPlan::pressure };
    FormatSelector formatSelector { *this, PanelPlan::format };
    ChannelSelector channelSelector { *this, PanelPlan::channel };
    EditorSelector editorSelector { *this };
    ChannelListSelector channelList { *this };
    // [gl] The selector row whose list a drum click asked for (a PanelPlan::SelectorKind), -1
    // when none; Render opens the list and clears it.
    int listRequest = -1;
    // divider, drums of bend range, pressure, format and channel, hint
    Texture* textures[kTextureCount] {};
    float panelScale = 1.0f;
    int panelWidth = 4;
    float knobDisplayValues[kKnobDisplayCount] {};
    DedoridFrame::Voice displayVoice;
    DedoridFrame midiReturnFrame;
    MidiChannelState midiReturnChannels[kMidiChannelStates] {};
    NoteChannelMap midiReturnMap;
    std::unique_ptr<AbstractProcessor> processor;
    DedoridFrame blankFrame;
    juce::MidiBuffer returnedMidi; // the plug-in's MIDI of this block; reserved, reused

    Texture* DividerTexture() const noexcept { return textures[0]; }
    Texture* HintTexture() const noexcept { return textures[5]; }
};
