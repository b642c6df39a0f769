/*
 * Checks how ModuleHostProcessor and its base ScriptedProcessor answer their operations, alone,
 * with a module attached, and with function pointers put into the processor's table. A recording
 * module writes what the processor asks of it into a trace, and the tests compare that trace,
 * return values and public fields with literal expectations. Most tests build a fixture holding a
 * host API, the trace, the processor and, on request, the module, which the processor owns once
 * attached. The same fixture serves for the audio path, the redrawing of knobs, captions and the
 * order of destruction, which is why the lifetimes of its parts matter throughout.
 */
#include <gtest/gtest.h>

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "render/MouseState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace processor_hierarchy_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::NoKeys;
using tonvexa::test::TestRenderLoop;

using Trace = std::vector<std::string>;

// Slot number given to the processors built here. It comes back as "api slot 3" in the destruction
// traces, and the hover tests use kSlot + 1 as a slot that is not this one.
constexpr int kSlot = 3;

// A module that answers every forwarded operation with something recognisable and writes what
// the processor called into a trace.
struct TraceModule : DedoridModule
{
    // The trace is kept by reference and written to even from the destructor, so it has to outlive
    // the module. The 6 handed to the base is also what GetPluginKind is expected to answer once
    // this module is attached, against 1 without it.
    TraceModule (ModuleAPI& api, Trace& t) : DedoridModule (api, 6), trace (t) { own.programChange = 42; }
    ~TraceModule() override
    {
        // Starts at -1 so that a call which leaves the variable alone shows up in the trace as
        // slot -1 instead of a plausible number.
        int slot = -1;
        hostApi->GetSlotIndex (&slot); // the API must still be alive here
        trace.push_back ("module deleted, api slot " + std::to_string (slot));
    }

    // Only counts, and leaves the trace alone: push_back may allocate and throw, and an exception
    // leaving a noexcept method ends the program.
    void ObserveFrame (const DedoridFrame* frame) noexcept override { ++observed; }
    // Ignores its input and hands out the module's own frame, so a caller can tell by the address
    // whether the module was asked or the input was passed through.
    DedoridFrame* Process (DedoridFrame*) noexcept override { return &own; }
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock*, DedoridFrame* frame, ChainContext*) noexcept override
    {
        return returnsNull ? nullptr : &own;
    }
    void SetupPanel (const std::string& text) override
    {
        // The caption is kept apart from the trace so that the caption test can compare the bare
        // text.
        caption = text;
        trace.push_back ("SetupPanel " + text);
    }
    void Render (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) override { trace.push_back ("Render"); }
    void RenderOverlay (const Sprite&, const MouseState&, RenderLoop&) override { trace.push_back ("RenderOverlay"); }
    // Stays out of the trace on purpose of the expectations: with the flag false, the Render row
    // lists just the overlay and the panel.
    bool PreRender (const Sprite&, const MouseState&, const KeyState&) override { return preRenderTakesOver; }
    std::string GetDisplayName() override { return displayName; }
    bool Stop() override
    {
        trace.push_back ("Stop");
        return true;
    }
    bool SaveWithFiles (ByteBuffer& out, FileTree*, bool) override
    {
        trace.push_back ("SaveWithFiles");
        return true;
    }
    bool Load (const LoadData&) override
    {
        trace.push_back ("Load");
        return true;
    }
    bool LoadState (const void*, int size) override
    {
        trace.push_back ("LoadState " + std::to_string (size));
        return true;
    }
    std::string TakeResource (const std::string& path) override { return "took " + path; }
    void Prepare (uint8_t flag, int rate, int block) override
    {
        trace.push_back ("Prepare " + std::to_string (flag) + " " + std::to_string (rate) + " " + std::to_string (block));
    }
    // This answer and the next three alternate between true and false, which gives the "1010"
    // expected of GetCapabilities; a processor without a module gives "0000".
    bool RequiresHex() override { return true; }
    bool AcceptsHex() override { return false; }
    bool WantsDeepAudio() override { return true; }
    bool ProducesAudio() override { return false; }
    int Reserved27() override { return 7; }
    PanelLayout& GetPanelLayout (PanelLayout& out) override
    {
        // Sets the width alone. The other fields keep what the caller put there, so the
        // GetPanelLayout row expects the same remaining values with and without a module.
        out.width = 3.5f;
        return out;
    }
    bool WantsView (bool) override { return true; }
    void DrawKnob (int index, Texture* texture, bool hovered) override
    {
        // Indices are appended in drawing order and stay until a test clears the list, so
        // comparisons check the order of the knobs as well as the selection.
        drawnKnobs.push_back (index);
        if (hovered)
            hoveredKnob = index;
    }

    Trace& trace;
    // Compared by address, never by content, in the tests of the frame operations.
    DedoridFrame own;
    std::string displayName;
    bool returnsNull = false;
    bool preRenderTakesOver = false;
    // Atomic, so the count can be read whichever thread the observation ran on.
    std::atomic<int> observed { 0 };
    std::vector<int> drawnKnobs;
    // Keeps the last knob drawn as hovered and is not reset when the hover leaves; -1 means no
    // knob has been drawn hovered yet.
    int hoveredKnob = -1;
};

struct Hosted
{
    // Declaration order matters here. The processor is built from host.api, so host comes first,
    // and members are destroyed in reverse, so the processor and its module go while the trace and
    // the API they use still exist.
    HostApiFixture host;
    Trace trace;
    std::unique_ptr<ModuleHostProcessor> processor =
        std::make_unique<ModuleHostProcessor> (*host.api, "Host", "Host description", kSlot);
    // A plain pointer for looking into the module. It is null in a bare fixture and dangles once
    // the processor has been reset, because the processor deletes the module.
    TraceModule* module = nullptr;

    explicit Hosted (bool withModule)
    {
        if (withModule)
        {
            // Built with the processor's own api, not host.api. After AttachModule the processor
            // is the owner, so nothing here deletes the module.
            module = new TraceModule (processor->api, trace);
            processor->AttachModule (module);
        }
    }
};

// Writes one digit per flag in array order: { true, false, true, false } becomes "1010".
std::string Flags (const std::array<bool, 4>& flags)
{
    std::string text;
    for (bool f : flags)
        text += f ? '1' : '0';
    return text;
}

// Joins the lines with "; " between them: "RenderOverlay" and "Render" give "RenderOverlay;
// Render", and an empty trace gives an empty string.
std::string Joined (const Trace& trace)
{
    std::string text;
    for (const auto& line : trace)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

// --- the 52 operations ------------------------------------------------------------------------

struct OperationCase
{
    const char* name;
    // Receives a fixture whose module may be null, so a row that touches the module has to check
    // first. It turns the outcome into text, which lets operations with very different results
    // share one table.
    std::function<std::string (Hosted&)> call;
    const char* without; // answer of a processor without a module
    const char* with;    // answer with the trace module attached
};

// Numbers go through std::to_string, so a double carries six decimals ("0.010000") and a bool
// reads 0 or 1. Where a row appends the trace after a space, an empty trace leaves that space at
// the end, as in "0 ".
const OperationCase operationCases[] = {
    { "1 GetName", [] (Hosted& h) { return h.processor->GetName(); }, "Host", "Host" },
    { "2 GetDisplayName", [] (Hosted& h) {
          if (h.module != nullptr)
              h.module->displayName = "Shown";
          return h.processor->GetDisplayName();
      }, "Host", "Shown" },
    { "2 GetDisplayName empty", [] (Hosted& h) { return h.processor->GetDisplayName(); }, "Host", "Host" },
    { "3 GetInfoText", [] (Hosted& h) { return h.processor->GetInfoText(); }, "", "" },
    { "4 GetNumPrograms", [] (Hosted& h) { return std::to_string (h.processor->GetNumPrograms()); }, "1", "1" },
    { "5 GetProgramName", [] (Hosted& h) { return h.processor->GetProgramName (0); }, "", "" },
    { "6 GetCurrentProgramName", [] (Hosted& h) { return h.processor->GetCurrentProgramName(); }, "", "" },
    { "7 SetCurrentProgram", [] (Hosted& h) {
          // Seeded with a name so that the empty answer proves SetCurrentProgram replaced it,
          // rather than that it was empty all along.
          h.processor->currentProgramName = "old";
          h.processor->SetCurrentProgram (0);
          return h.processor->GetCurrentProgramName();
      }, "", "" },
    { "8 GetProgramNames", [] (Hosted& h) {
          std::vector<std::string> names;
          h.processor->GetProgramNames (names);
          // "1:" stands for one program whose name is empty; an empty list would read "0:-", so
          // the two cases cannot be confused.
          return std::to_string (names.size()) + ":" + (names.empty() ? "-" : names[0]);
      }, "1:", "1:" },
    { "9 TakeResource", [] (Hosted& h) { return h.processor->TakeResource ("x.wav"); }, "Invalid resource loaded", "took x.wav" },
    { "10 GetNumParameters", [] (Hosted& h) { return std::to_string (h.processor->GetNumParameters()); }, "0", "0" },
    { "11 GetParameterLayout", [] (Hosted& h) {
          std::vector<int> layout;
          h.processor->GetParameterLayout (2, layout);
          return std::to_string (layout.size());
      }, "1", "1" }, // no parameters: the separator of the second column alone
    { "12 GetParameterName", [] (Hosted& h) { return h.processor->GetParameterName (0); }, "", "" },
    { "13 GetParameterValue", [] (Hosted& h) { return std::to_string (h.processor->GetParameterValue (0)); }, "0.000000", "0.000000" },
    { "14 SetParameterValue", [] (Hosted& h) {
          // There are no parameters, so index 0 is out of range: the write is dropped and the
          // value read back is still 0.
          h.processor->SetParameterValue (0, 0.5);
          return std::to_string (h.processor->GetParameterValue (0));
      }, "0.000000", "0.000000" },
    { "15 Reserved15", [] (Hosted& h) {
          h.processor->Reserved15();
          return Joined (h.trace);
      }, "", "" },
    { "16 GetParameterNames", [] (Hosted& h) {
          std::vector<std::string> names;
          h.processor->GetParameterNames (names);
          return std::to_string (names.size());
      }, "0", "0" },
    { "17 GetParameterSum", [] (Hosted& h) { return std::to_string (h.processor->GetParameterSum()); }, "1.000000", "1.000000" },
    { "18 Reserved18", [] (Hosted& h) { return std::to_string (h.processor->Reserved18()); }, "0", "0" },
    { "19 GetParameterRange", [] (Hosted& h) {
          // The outputs start with values that differ from the expected 0, 1, 0.01 and false, so
          // one that was left unwritten fails the comparison.
          double lo = -1, hi = -1, step = -1;
          bool flag = true;
          h.processor->GetParameterRange (0, lo, hi, step, flag);
          return std::to_string (lo) + " " + std::to_string (hi) + " " + std::to_string (step) + " " + std::to_string (flag);
      }, "0.000000 1.000000 0.010000 0", "0.000000 1.000000 0.010000 0" },
    { "20 GetParameterText", [] (Hosted& h) { return h.processor->GetParameterText (0); }, "0.000000", "0.000000" },
    { "21 Reserved21", [] (Hosted& h) { return h.processor->Reserved21(); }, "", "" },
    { "22 GetParameterChoices", [] (Hosted& h) {
          std::vector<std::string> choices;
          return std::to_string (h.processor->GetParameterChoices (0, choices)) + std::to_string (choices.size());
      }, "00", "00" },
    { "23 Prepare", [] (Hosted& h) {
          // This overload does not reach the module: the trace stays empty even with one attached.
          // The module's Prepare is driven by PrepareToRun, further down.
          h.processor->Prepare (44100);
          return Joined (h.trace);
      }, "", "" },
    { "24 Suspend", [] (Hosted& h) {
          h.processor->Suspend();
          return Joined (h.trace);
      }, "", "" },
    { "25 Process", [] (Hosted& h) {
          DedoridAudioBlock block;
          StereoBuffer out;
          return std::to_string (h.processor->Process (block, out, -1, {}, nullptr, 0, 44100));
      }, "-1", "-1" },
    { "26 Release", [] (Hosted& h) {
          h.processor->Release();
          return Joined (h.trace);
      }, "", "Stop" },
    { "27 LoadState", [] (Hosted& h) {
          const char data[4] {};
          // Taken in a statement of its own because the call fills the trace. The operands of +
          // have no fixed order of evaluation, so within one expression Joined could run before
          // LoadState.
          const auto result = std::to_string (h.processor->LoadState (data, 4));
          return result + " " + Joined (h.trace);
      }, "0 ", "1 LoadState 4" },
    { "28 Save", [] (Hosted& h) {
          ByteBuffer out;
          const auto result = std::to_string (h.processor->Save (out, nullptr, false));
          return result + " " + Joined (h.trace);
      }, "0 ", "1 SaveWithFiles" },
    { "29 Load", [] (Hosted& h) {
          alignas (16) unsigned char storage[128] {};
          const auto result = std::to_string (h.processor->Load (*reinterpret_cast<const LoadData*> (storage)));
          return result + " " + Joined (h.trace);
      }, "0 ", "1 Load" },
    { "30 GetNumInputChannels", [] (Hosted& h) { return std::to_string (h.processor->GetNumInputChannels()); }, "2", "2" },
    { "31 GetNumOutputChannels", [] (Hosted& h) { return std::to_string (h.processor->GetNumOutputChannels()); }, "2", "2" },
    { "32 GetCapabilities", [] (Hosted& h) { return Flags (h.processor->GetCapabilities()); }, "0000", "1010" },
    { "33 ProcessFrame", [] (Hosted& h) {
          DedoridFrame in;
          auto* out = h.processor->ProcessFrame (&in);
          return std::string (out == nullptr ? "null" : out == &in ? "input" : "module frame");
      }, "null", "module frame" },
    { "34 ProcessAudio", [] (Hosted& h) {
          DedoridAudioBlock block;
          DedoridFrame in;
          // Without a module the input frame passes through and the block is not counted ("input
          // 0"). ProcessFrame differs: with no module it answers null.
          auto* out = h.processor->ProcessAudio (block, &in, nullptr);
          return std::string (out == nullptr ? "null" : out == &in ? "input" : "module frame") + " "
                 + std::to_string (h.processor->GetBlockCount());
      }, "input 0", "module frame 1" },
    { "35 Reserved35", [] (Hosted& h) { return std::to_string (h.processor->Reserved35()); }, "0", "7" },
    { "36 Reserved36", [] (Hosted& h) { return std::to_string (h.processor->Reserved36()); }, "0", "0" },
    { "37 HasEditor", [] (Hosted& h) { return std::to_string (h.processor->HasEditor()); }, "0", "0" },
    { "38 SetupPanel", [] (Hosted& h) {
          // The module's display name is empty here, so the caption it receives falls back to the
          // processor's name, "Host".
          h.processor->SetupPanel();
          return Joined (h.trace);
      }, "", "SetupPanel Host" },
    { "39 Render", [] (Hosted& h) {
          TestRenderLoop loop;
          // The overlay is asked for before the panel itself, and the expected text fixes that
          // order. Knob drawing does not appear, as DrawKnob writes to its own list.
          h.processor->Render (Sprite::FromSize (400, 200), Sprite::FromSize (400, 200), MouseState(), NoKeys(), loop);
          return Joined (h.trace);
      }, "", "RenderOverlay; Render" },
    { "40 GetPanelLayout", [] (Hosted& h) {
          const auto layout = h.processor->GetPanelLayout (4);
          return std::to_string (layout.width) + " " + std::to_string (layout.KindByte()) + " "
                 + std::to_string (layout.colourWord & 0xFFFFFFu) + " " + std::to_string (layout.flags);
      }, "0.000000 255 0 0", "3.500000 255 0 0" },
    { "41 PrepareToRun", [] (Hosted& h) {
          h.processor->PrepareToRun (48000, 128);
          const auto result = std::to_string (h.processor->prepared.load());
          return result + " " + Joined (h.trace);
      }, "1 ", "1 Prepare 0 48000 128" },
    { "42 SaveState", [] (Hosted& h) {
          juce::MemoryOutputStream out;
          h.processor->SaveState (out);
          return std::to_string (out.getDataSize());
      }, "1", "1" }, // no parameters, empty program name and its zero byte
    { "43 CreateEditor", [] (Hosted& h) { return std::to_string (h.processor->CreateEditor() == nullptr); }, "1", "1" },
    { "44 GetTriple", [] (Hosted& h) {
          float a = 0, b = 0, c = 0;
          const bool ok = h.processor->GetTriple (nullptr, &a, &b, &c);
          return std::to_string (ok) + " " + std::to_string (a + b + c);
      }, "1 1.500000", "1 1.500000" },
    { "45 GetRowCount", [] (Hosted& h) { return std::to_string (h.processor->GetRowCount (4)); }, "6", "6" },
    { "46 Reserved46", [] (Hosted& h) { return std::to_string (h.processor->Reserved46()); }, "0", "0" },
    { "47 GetPluginDescription", [] (Hosted& h) {
          juce::PluginDescription d;
          h.processor->GetPluginDescription (d);
          // The four numbers at the end run together without separators: "2200" is 2 inputs, 2
          // outputs, not an instrument, no shared container.
          return (d.name + "|" + d.descriptiveName + "|" + d.pluginFormatName + "|" + d.category + "|" + d.manufacturerName
                  + "|" + d.version + "|" + d.fileOrIdentifier + "|" + juce::String (d.numInputChannels)
                  + juce::String (d.numOutputChannels) + juce::String ((int) d.isInstrument)
                  + juce::String ((int) d.hasSharedContainer))
              .toStdString();
      }, "Host|Host description|NHX|NHX|Korvane|1.0|Host|2200", "Host|Host description|NHX|NHX|Korvane|1.0|Host|2200" },
    { "48 GetActiveEditor", [] (Hosted& h) { return std::to_string (h.processor->GetActiveEditor() == nullptr); }, "1", "1" },
    { "49 InitialiseFromTable", [] (Hosted& h) {
          // With an empty table the program name becomes "Default". The digit after it tells
          // whether a module is attached, which this call does not change.
          h.processor->InitialiseFromTable();
          return h.processor->currentProgramName + " " + std::to_string (h.processor->GetModule() != nullptr);
      }, "Default 0", "Default 1" },
    { "50 WantsView", [] (Hosted& h) { return std::to_string (h.processor->WantsView (true)); }, "0", "1" },
    { "51 GetPluginKind", [] (Hosted& h) { return std::to_string (h.processor->GetPluginKind()); }, "1", "6" },
};

// Each row runs twice on a fresh fixture, so neither a changed name nor trace lines can leak into
// the next call.
TEST (ModuleHostProcessor, OperationsWithAndWithoutModule)
{
    for (const auto& c : operationCases)
    {
        {
            Hosted bare (false);
            EXPECT_EQ (c.call (bare), c.without) << c.name << " without a module";
        }
        {
            Hosted hosted (true);
            EXPECT_EQ (c.call (hosted), c.with) << c.name << " with a module";
        }
    }
}

TEST (ModuleHostProcessor, PluginDescriptionDateAndTableFormat)
{
    Hosted h (false);
    juce::PluginDescription d;
    h.processor->GetPluginDescription (d);
    // juce::Time counts months from 0, so this is 1 February 2015, 01:01 local time.
    EXPECT_EQ (d.lastFileModTime, juce::Time (2015, 1, 1, 1, 1, 0, 0, true));

    h.processor->table.entries[7] = reinterpret_cast<void*> (&Flags); // presence only
    h.processor->libraryPath = "/libs/External.so";
    h.processor->GetPluginDescription (d);
    // A filled entry 7 turns the format and category from NHX into EQX, and the identifier from
    // the processor's name into the library path.
    EXPECT_EQ (d.pluginFormatName, "EQX");
    EXPECT_EQ (d.category, "EQX");
    EXPECT_EQ (d.fileOrIdentifier, "/libs/External.so");
    // Flags does not belong in a function table, so the entry is emptied before the processor is
    // destroyed.
    h.processor->table.entries[7] = nullptr;
}

// --- table entries ------------------------------------------------------------------------------

namespace table_functions
{
std::vector<double> setValues;
// Covers the three cases of a name list: a normal name, an empty one, which the processor shows as
// "Unnamed", and the null that ends the list. The result is three parameters.
const char* Names (int index)
{
    static const char* const names[] = { "Drive", "", "Tone", nullptr };
    return index < 4 ? names[index] : nullptr;
}
// Gives 0.25, 0.5 and 0.75, which a float holds exactly, so the values survive the trip through
// the saved state and can be compared with ==.
double Get (int index) { return 0.25 * (index + 1); }
// Packs index and value into one number: parameter 1 set to 0.5 is recorded as 10.5.
void Set (int index, double value) { setValues.push_back (index * 10 + value); }
// Fills the three parts that GetParameterText joins: for index 2, "p2=", 12 and " dB" become
// "p2=12 dB".
void Display (int index, char* text, int* value, char* unit)
{
    std::snprintf (text, 32, "p%d=", index);
    *value = 12;
    std::snprintf (unit, 32, " dB");
}
int NumPrograms (void*) { return 2; }
// Answers "Bright" for index 2 as well, so the empty name expected there must come from the
// processor's own check against the program count.
const char* ProgramName (int index) { return index == 0 ? "Warm" : "Bright"; }
int Rows (int n) { return n + 100; }
} // namespace table_functions

TEST (ScriptedProcessor, TableEntriesDriveTheirOperations)
{
    HostApiFixture host;
    // This constructor takes no description and uses the name for it, as the next line checks.
    ModuleHostProcessor p (*host.api, "Scripted", kSlot);
    EXPECT_EQ (p.description, "Scripted");
    auto& e = p.table.entries;
    e[17] = reinterpret_cast<void*> (&table_functions::Names);
    e[18] = reinterpret_cast<void*> (&table_functions::Get);
    e[19] = reinterpret_cast<void*> (&table_functions::Display);
    e[20] = reinterpret_cast<void*> (&table_functions::Set);
    e[21] = reinterpret_cast<void*> (&table_functions::NumPrograms);
    e[22] = reinterpret_cast<void*> (&table_functions::ProgramName);
    e[25] = reinterpret_cast<void*> (&table_functions::Rows);
    // Has to follow the filling of the table: the parameter names and the name of program 0 are
    // taken over from its functions here.
    p.InitialiseFromTable();

    EXPECT_EQ (p.GetNumParameters(), 3);
    EXPECT_EQ (p.currentProgramName, "Warm");
    std::vector<std::string> names;
    p.GetParameterNames (names);
    EXPECT_EQ (names, (std::vector<std::string> { "Drive", "Unnamed", "Tone" }));
    EXPECT_EQ (p.GetParameterName (3), "") << "outside the list";
    EXPECT_EQ (p.GetParameterValue (1), 0.5);
    // The sum starts from 1, which is also why a processor without parameters answers 1.000000.
    EXPECT_EQ (p.GetParameterSum(), 1.0 + 0.25 + 0.5 + 0.75);
    EXPECT_EQ (p.GetParameterText (2), "p2=12 dB");
    EXPECT_EQ (p.GetRowCount (4), 104);
    EXPECT_EQ (p.GetProgramName (1), "Bright");
    EXPECT_EQ (p.GetProgramName (2), "") << "beyond the program count";
    p.SetCurrentProgram (1);
    EXPECT_EQ (p.GetCurrentProgramName(), "Bright");

    // The bare scripted state block: three floats, then the program name and its zero byte.
    juce::MemoryOutputStream out;
    p.SaveState (out);
    // Three floats of 4 bytes plus "Bright" and its zero byte make 12 + 7 = 19 bytes.
    ASSERT_EQ (out.getDataSize(), 3u * 4u + 7u);
    // The list lives at namespace scope, so it is emptied to hold just the writes of the load
    // below.
    table_functions::setValues.clear();
    // The qualified name calls the base version directly, since ModuleHostProcessor's own
    // LoadState answers 0 when no module is attached. Of the 19 bytes 16 are passed: the three
    // floats and "Brig" without a zero byte, so the loader has to stop at the given size.
    p.ScriptedProcessor::LoadState (out.getData(), (int) out.getDataSize() - 3); // name cut short
    EXPECT_EQ (table_functions::setValues, (std::vector<double> { 0.25, 10.5, 20.75 }));
    EXPECT_EQ (p.GetCurrentProgramName(), "Brig");
    // Emptied before p is destroyed, so that the destructor meets no table functions.
    p.table.entries.fill (nullptr);
}

struct LayoutCase
{
    int parameters;
    int columns;
    // Parameter indices in display order, with -2 marking the step to the next column.
    std::vector<int> layout;
};

// Ten parameters in two columns make 5 + 5, and seven in three make 3 + 3 + 1. Twenty in two
// columns are cut at 7 + 7, so indices 14 to 19 are left out; seventeen in one column split into 8
// + 8 and lose index 16. Without parameters only the separators remain.
TEST (ScriptedProcessor, ParameterLayoutInColumns)
{
    const LayoutCase cases[] = {
        { 10, 2, { 0, 1, 2, 3, 4, -2, 5, 6, 7, 8, 9 } },
        { 7, 3, { 0, 1, 2, -2, 3, 4, 5, -2, 6 } },
        { 20, 2, { 0, 1, 2, 3, 4, 5, 6, -2, 7, 8, 9, 10, 11, 12, 13 } }, // at most seven per column
        { 17, 1, { 0, 1, 2, 3, 4, 5, 6, 7, -2, 8, 9, 10, 11, 12, 13, 14, 15 } },
        { 0, 3, { -2, -2 } },
        { 2, 0, { 0, 1 } }, // fewer than one column counts as one
    };
    HostApiFixture host;
    for (const auto& c : cases)
    {
        ModuleHostProcessor p (*host.api, "Layout", kSlot);
        // The list is filled directly, without a table: the layout depends on the number of names,
        // not on their text.
        p.parameterNames.assign ((size_t) c.parameters, "p");
        std::vector<int> layout;
        p.GetParameterLayout (c.columns, layout);
        EXPECT_EQ (layout, c.layout) << c.parameters << " parameters in " << c.columns << " columns";
    }
}

// --- audio path ----------------------------------------------------------------------------------

TEST (ModuleHostProcessor, ProcessAudioStoresChannelCountAndCountsBlocks)
{
    struct FormatCase
    {
        uint32_t format;
        int channels;
    };
    // The last entry is a format number outside the named ones; like None, it has to give 0
    // channels.
    const FormatCase cases[] = { { DedoridAudioBlock::Mono, 1 }, { DedoridAudioBlock::Stereo, 2 },
                                 { DedoridAudioBlock::EightChannel, 8 }, { DedoridAudioBlock::Deep, 1 },
                                 { DedoridAudioBlock::None, 0 }, { 9, 0 } };
    Hosted h (true);
    DedoridFrame in;
    DedoridAudioBlock block;
    int blocks = 0;
    for (const auto& c : cases)
    {
        block.format = c.format;
        h.processor->ProcessAudio (block, &in, nullptr);
        EXPECT_EQ (h.module->DedoridModule::channelCount.load(), c.channels) << "format " << c.format;
        // EXPECT_EQ evaluates its arguments once, so the increment inside it is sound.
        EXPECT_EQ (h.processor->GetBlockCount(), ++blocks);
    }

    // The module would hand out its own frame, so the null answer shows that a missing input frame
    // is settled before the module's result counts.
    EXPECT_EQ (h.processor->ProcessAudio (block, nullptr, nullptr), nullptr);
    EXPECT_EQ (h.module->DedoridModule::channelCount.load(), -1) << "no frame";
    EXPECT_EQ (h.processor->GetBlockCount(), ++blocks) << "a block without a frame still counts";
    EXPECT_EQ (h.module->observed.load(), (int) std::size (cases));

    // Now the input frame is there and the module itself answers null; the processor passes that
    // on without observing it.
    h.module->returnsNull = true;
    EXPECT_EQ (h.processor->ProcessAudio (block, &in, nullptr), nullptr);
    EXPECT_EQ (h.module->observed.load(), (int) std::size (cases)) << "a null result is not observed";
}

// Needs a second thread, because a juce::CriticalSection is re-entrant and the test's own thread
// would simply get the lock again. If ProcessAudio waited for the lock the test would hang, since
// the holder lets go only after that call has returned.
TEST (ModuleHostProcessor, ObservationIsSkippedWhileThePanelHoldsTheLock)
{
    Hosted h (true);
    DedoridFrame in;
    DedoridAudioBlock block;
    block.format = DedoridAudioBlock::Mono;

    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::thread gl ([&] {
        const juce::ScopedLock panel (h.processor->GetLock());
        std::unique_lock<std::mutex> guard (m);
        held = true;
        cv.notify_all();
        // Waiting gives up the mutex m but keeps the panel lock, which is released when the thread
        // function ends.
        cv.wait (guard, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard (m);
        // Makes sure the other thread already holds the panel lock before a block is processed.
        cv.wait (guard, [&] { return held; });
    }
    EXPECT_NE (h.processor->ProcessAudio (block, &in, nullptr), nullptr) << "the block is processed all the same";
    EXPECT_EQ (h.module->observed.load(), 0);
    {
        std::lock_guard<std::mutex> guard (m);
        release = true;
    }
    cv.notify_all();
    // After the join the panel lock is certainly free, so the next block must be observed.
    gl.join();
    h.processor->ProcessAudio (block, &in, nullptr);
    EXPECT_EQ (h.module->observed.load(), 1);
    EXPECT_EQ (h.processor->GetBlockCount(), 2);
}

// --- panel ---------------------------------------------------------------------------------------

struct KnobDrawing : ::testing::Test
{
    Hosted h { true };
    TestRenderLoop loop;

    // Clears the list first, so the result holds only the knobs redrawn in this one frame.
    std::vector<int> RenderOnce()
    {
        h.module->drawnKnobs.clear();
        h.processor->Render (Sprite::FromSize (400, 200), Sprite::FromSize (400, 200), MouseState(), NoKeys(), loop);
        return h.module->drawnKnobs;
    }
    void Hover (int slot, int parameter) { h.host.api->SetHover (slot, parameter); }
};

// The 24 knob indices in ascending order, the order in which a full redraw is expected to draw
// them.
std::vector<int> AllKnobs()
{
    std::vector<int> all (24);
    for (int i = 0; i < 24; ++i)
        all[(size_t) i] = i;
    return all;
}

TEST_F (KnobDrawing, SetupPanelMakesTheNextRenderRedrawEveryKnob)
{
    Hover (0, -1);
    // Uses up the first drawing of the panel; the tests of this fixture start from a frame after
    // which nothing is pending.
    RenderOnce();
    EXPECT_TRUE (RenderOnce().empty()) << "nothing changed";
    h.processor->SetupPanel();
    EXPECT_EQ (RenderOnce(), AllKnobs());
    EXPECT_TRUE (RenderOnce().empty());

    // Unlike SetupPanel, whose effect is spent after one frame, the mode keeps working as long as
    // it is set.
    loop.mode = 1;
    EXPECT_EQ (RenderOnce(), AllKnobs()) << "redraw mode 1 draws every knob each frame";
    EXPECT_EQ (RenderOnce(), AllKnobs());
}

TEST_F (KnobDrawing, HoverMovesRedrawTheKnobsItEntersAndLeaves)
{
    Hover (0, -1);
    RenderOnce();
    Hover (kSlot, 2);
    EXPECT_EQ (RenderOnce(), std::vector<int> { 2 });
    EXPECT_EQ (h.module->hoveredKnob, 2);
    EXPECT_TRUE (RenderOnce().empty());
    Hover (kSlot, 5);
    // Both knobs change their look: 2 loses the hover and 5 gains it.
    EXPECT_EQ (RenderOnce(), (std::vector<int> { 2, 5 }));
    EXPECT_EQ (h.processor->GetLastHoveredKnob(), 5);
    Hover (kSlot + 1, 5); // another slot's knob: no hover here
    EXPECT_EQ (RenderOnce(), std::vector<int> { 5 });
    EXPECT_EQ (h.processor->GetLastHoveredKnob(), -1);
}

TEST_F (KnobDrawing, ChangedParametersAndNullTexturesAndPreRender)
{
    Hover (0, -1);
    RenderOnce();
    (*h.module->storedParameters)[4].levelA = 0.9f;
    // Changing one stored node redraws its knob alone, found by comparison with the copy kept from
    // the last drawing.
    EXPECT_EQ (RenderOnce(), std::vector<int> { 4 });
    EXPECT_EQ (h.module->drawnNodes[4].levelA, 0.9f) << "the drawn copy follows the stored node";

    h.module->knobTextures[3] = nullptr; // the list ends at the first missing texture
    h.processor->SetupPanel();
    // Knobs 4 to 23 still have their textures but are not reached, as drawing stops at index 3.
    EXPECT_EQ (RenderOnce(), (std::vector<int> { 0, 1, 2 }));

    h.module->preRenderTakesOver = true;
    h.processor->SetupPanel();
    // Cleared after SetupPanel, which writes a line of its own. What stays empty then includes the
    // overlay, so PreRender is asked before it.
    h.trace.clear();
    EXPECT_TRUE (RenderOnce().empty());
    EXPECT_TRUE (h.trace.empty()) << "PreRender answering true leaves the panel to the module";
}

struct CaptionCase
{
    const char* displayName;
    const char* caption;
};

TEST (ModuleHostProcessor, Captions)
{
    // A caption drops what precedes the last colon or path separator, then the last extension
    // only, so "Amp.v2.nam" keeps "Amp.v2". A name over 30 characters keeps its last 26 behind
    // "... ", which makes 30 again: the 40 letters here lose A to N.
    const CaptionCase cases[] = {
        { "Cabinet:Rooms/Room.wav", "Room" },
        { "lua:Scripts/Thing.lua", "Thing" },
        { "Cabinet:Reverb:Hall.wav", "Hall" },
        { "Backing/Songs/Blues.bookmark", "Blues" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "... OPQRSTUVWXYZabcdefghijklmn" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd" }, // 30 characters stay
        { "C:\\Models\\Amp.nam", "Amp" },
        { "\\\\server\\share\\Amp.v2.nam", "Amp.v2" },
        { "Nam:C:\\Models\\Amp.nam", "Amp" },
        { "/home/player/Models/Amp.nam", "Amp" },
        { "/home/player/Models/Amp.v2.nam", "Amp.v2" },
        { "Reverb:.hidden", "" },
        { "", "Host" }, // no display name of its own: the processor's name
    };
    for (const auto& c : cases)
    {
        Hosted h (true);
        h.module->displayName = c.displayName;
        h.processor->SetupPanel();
        EXPECT_EQ (h.module->caption, c.caption) << c.displayName;
    }
    EXPECT_TRUE (StartsWithIgnoringCase ("abc", ""));
    // An empty text answers false even for an empty prefix, while a text that is not empty accepts
    // one.
    EXPECT_FALSE (StartsWithIgnoringCase ("", ""));
}

// --- construction and destruction ------------------------------------------------------------------

TEST (ModuleHostProcessor, ConstructionClearsTheSlotsParameterNames)
{
    HostApiFixture host;
    // Names 0 to 11 are set before the processor exists, so two of them lie beyond the range its
    // constructor clears.
    for (int i = 0; i < 12; ++i)
        host.api->SetParameterName (kSlot, i, "named");
    ModuleHostProcessor p (*host.api, "Host", kSlot);
    // The hint of a hovered parameter is its name.
    host.api->SetHover (kSlot, 9);
    EXPECT_EQ (host.api->GetHintText(), "");
    host.api->SetHover (kSlot, 10);
    EXPECT_EQ (host.api->GetHintText(), "named") << "only parameters 0 to 9 are cleared";
}

namespace trace_functions
{
// A table function receives nothing but the instance, so the trace reaches it through this
// pointer, which must be set before the processor is destroyed.
Trace* trace = nullptr;
void Destroy (void* instance)
{
    trace->push_back ("library destroy");
    // Deleting through the base pointer still runs TraceModule's destructor, because it is
    // virtual; that is where the second line of the expected trace comes from.
    delete static_cast<DedoridModule*> (instance);
}
} // namespace trace_functions

TEST (ModuleHostProcessor, DestructionOrder)
{
    {
        Hosted h (true);
        // Only the processor goes here, so the trace can still be read afterwards. Slot 3 instead
        // of -1 shows that the API answered while the module was being deleted.
        h.processor.reset();
        EXPECT_EQ (Joined (h.trace), "module deleted, api slot 3");
    }
    {
        Hosted h (true);
        trace_functions::trace = &h.trace;
        // With entry 1 filled, the processor leaves deletion to that function. The single "module
        // deleted" line expected below shows the module is not deleted a second time.
        h.processor->table.entries[1] = reinterpret_cast<void*> (&trace_functions::Destroy);
        h.processor.reset();
        EXPECT_EQ (Joined (h.trace), "library destroy; module deleted, api slot 3")
            << "the library's destroy function replaces the virtual destructor, the API still lives";
    }
}
} // namespace processor_hierarchy_tests
