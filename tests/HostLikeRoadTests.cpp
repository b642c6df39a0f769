// The whole road driven the way a host drives it (the harness road's host-like mode): the
// audio blocks on a thread of their own at real-time pace, the message thread pumping timers
// and commands, a third thread automating the nine parameters, the patch (a module of every
// family) reloaded and the audio device switched mid-run. In CI it proves that after the first
// second the audio threads never allocate, free, make a blocking call or a file or socket call;
// in the ThreadSanitizer build (docs/realtime.md) the same run proves the threads share nothing
// unguarded (the counting is off there, and the run says so).
#include "hosting/PluginScanOperations.h"
#include "modules/midi/MidiOutputDevices.h"
#include "tonvexa_test_binaries.h"
#include "tests/NamModelFiles.h"
#include "tests/NamReference.h"
#include "tests/PluckedString.h"
#include "tests/PluginCopies.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace host_like_road_tests
{
constexpr double kRate = 44100.0;
constexpr double kSeconds = 6.0;
constexpr double kReloadAt = 2.0;
constexpr double kSwitchAt = 4.0;

// A plucked note every half second, cycling over the open strings.
std::vector<float> Plucks()
{
    std::vector<tonvexa::test::PluckedNote> notes;
    const double strings[] = { 40, 45, 50, 55, 59, 64 };
    for (int i = 0; i * 0.5 + 0.3 < kSeconds; ++i)
        notes.push_back ({ 0.1 + i * 0.5, strings[i % 6], 0.35, 0.5f, 0.015 });
    return tonvexa::test::RenderPluckedStrings (notes, kRate, kSeconds);
}

// A patch with a module of every family: the tracker; MIDI effects, a grid module, a synth, the
// sampler, a Lua script and the MIDI output in the first chain; a hosted plug-in, the neural amp
// with a public-format WaveNet model, the cabinet and the reverb in the second; the looper and
// the recorder in the third.
std::string FamiliesPatch()
{
    const auto model = tonvexa::test::WriteModelFile (
        "host-like.nam", tonvexa::test::nam_reference::FileText (tonvexa::test::nam_reference::StandardWaveNet (7)));
    const auto script = tonvexa::test::dataFolder().getChildFile ("host-like.lua");
    script.replaceWithText ("function Initialize () end\nfunction Render () end\n"
                            "function Process (time, beat, notes)\n"
                            "  local out = {}\n"
                            "  for id, n in pairs (notes) do out[id] = { nid = n.nid, pitch = n.pitch + 12, pressure = n.pressure } end\n"
                            "  return out\nend\n");
    const auto quoted = [] (const std::string& text) { return "\"" + text + "\""; };
    return "\"HostLike\" : Patch\n{\n"
           "   host 34 : Patch Settings\n   {\n   }\n"
           "   tracker : Tonvexa 3\n   {\n   }\n"
           "   host 5 : Chain\n   {\n   }\n"
           "   host 6 : Transposer\n   {\n   }\n"
           "   host 7 : Arpeggiator\n   {\n   }\n"
           "   host 8 : DX10 FM Synth\n   {\n   }\n"
           "   host 9 : Sampler\n   {\n   }\n"
           "   host 10 : "
           + quoted (script.getFullPathName().toStdString())
           + "\n   {\n   }\n"
           "   host 11 : MIDI Output\n   {\n      device : \"Direct MIDI output\"\n   }\n"
           "   host 12 : Chain\n   {\n   }\n"
           "   host 13 : \"Scan Probe\"\n   {\n   }\n"
           "   host 14 : Neural Amp\n   {\n      file : "
           + quoted (model)
           + "\n   }\n"
           "   host 15 : \"Cabinet (1_12345)\"\n   {\n   }\n"
           "   host 16 : Reverb\n   {\n   }\n"
           "   host 19 : Chain\n   {\n   }\n"
           "   host 20 : Looper\n   {\n   }\n"
           "   host 21 : Recorder\n   {\n   }\n"
           "}\n";
}

bool IsNoteOn (const std::vector<std::uint8_t>& message)
{
    return message.size() == 3 && (message[0] & 0xF0) == 0x90 && message[2] > 0;
}
} // namespace host_like_road_tests

TEST (HostLikeRoad, AudioThreadsNeitherAllocateFreeWaitNorTouchFilesAfterTheFirstSecond)
{
    using namespace host_like_road_tests;
    // The system's MIDI outputs are fakes that record what their sender threads deliver.
    auto backend = std::make_unique<FakeMidiOutputBackend> (std::vector<std::string> { "Fake Out" });
    const auto fakeOut = backend->RecordingOf ("Fake Out");
    MidiOutputBackend::Install (std::move (backend));

    // The hosted plug-in is known to the catalogue through the scan's cache, as after a scan.
    const auto plugin = tonvexa::test::dataFolder().getChildFile ("scanned/Scan Probe.vst3");
    ASSERT_TRUE (tonvexa::test::CopyPluginAs (juce::File (SCAN_TVXSCANPROBE_VST3), plugin));
    ASSERT_EQ (ValidatePluginFile ("VST3_ScanProbe", plugin.getFullPathName(), [] (const juce::String&) {}),
               PluginValidation::written);

    const auto patch = tonvexa::test::dataFolder().getChildFile ("HostLike.patch");
    patch.replaceWithText (FamiliesPatch());
    tonvexa::road::RoadOptions options;
    options.rate = kRate;
    options.block = 128;
    options.patch = patch.getFullPathName().toStdString();
    options.hostLike.enabled = true;
    options.hostLike.reloadAtSeconds = kReloadAt;
    options.hostLike.switchAtSeconds = kSwitchAt;
    options.hostLike.switchBlock = 256;
    options.hostLike.switchMidiOutput = "Fake Out";
    options.hostLike.countAfterSeconds = 1.0;

    const auto run = tonvexa::road::RunRoad (Plucks(), options);
    MidiOutputBackend::Install (nullptr);
    ASSERT_EQ (run.error, "");
    ASSERT_TRUE (run.patchLoaded) << run.patchMessage;
    EXPECT_EQ (run.patchMessage, "");
    ASSERT_TRUE (run.outputsOpen);

    const auto& audio = run.audioThread;
    std::printf ("host-like run: worst block %.3f ms at %.2f s (after the first second %.3f ms; most CPU in a "
                 "block %.3f ms), period %.3f ms, %zu late blocks; counted %zu blocks: %lld allocations, %lld frees, "
                 "%lld waits, %lld file or socket calls; %d automation values\n",
                 audio.worstBlockMs, audio.worstBlockAtSeconds, audio.worstCountedBlockMs, audio.worstBlockCpuMs,
                 audio.periodMs, audio.lateBlocks, audio.countedBlocks, audio.allocations, audio.frees, audio.waits,
                 audio.io, audio.automationChanges);
    // The hosted plug-in's blocks run the framework's plug-in hosting and the plug-in's own
    // wrapper, which lock and allocate there: counted apart, shown, not held to zero.
    std::printf ("host-like run: inside the hosted plug-in's blocks %lld allocations, %lld frees, %lld waits, "
                 "%lld file or socket calls\n",
                 audio.foreignAllocations, audio.foreignFrees, audio.foreignWaits, audio.foreignIo);
    EXPECT_TRUE (audio.reloaded) << audio.reloadMessage;
    EXPECT_TRUE (audio.switched);
    EXPECT_GT (audio.automationChanges, 9 * 100) << "the automation thread ran all along";
    EXPECT_GT (audio.countedBlocks, (std::size_t) (kSwitchAt - 1.0) * 300u);
    if (audio.countsEverything)
    {
        EXPECT_EQ (audio.allocations, 0);
        EXPECT_EQ (audio.frees, 0);
        EXPECT_EQ (audio.waits, 0);
        EXPECT_EQ (audio.io, 0);
    }

    // Before the switch the notes reach the host's MIDI buffer, after it the system output,
    // through its sender thread.
    const auto heardBefore = std::count_if (run.notes.begin(), run.notes.end(),
                                            [] (const auto& note) { return note.on < kSwitchAt; });
    EXPECT_GE (heardBefore, 4) << "notes through the host before the switch";
    const auto sent = fakeOut->Messages();
    EXPECT_GE (std::count_if (sent.begin(), sent.end(), IsNoteOn), 2) << "notes through the system output after it";
}
