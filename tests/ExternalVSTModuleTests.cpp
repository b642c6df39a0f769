// The hosted-plug-in module around an in-process stand-in instance: the channel cases and the
// mix by enable, the MIDI handed over, the parameter queue and the knobs that follow cables, the
// plug-in state in the patch text and its archive, programs, knob assignment and thumbnails.
#include "tests/HostedPluginFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace tonvexa::test;

namespace
{
// The cast is unchecked, so f.plugin must hold a StandInPlugin: call this after Make and before
// the plug-in is reset.
StandInPlugin& StandIn (HostedModuleFixture& f) { return *static_cast<StandInPlugin*> (f.plugin.get()); }

// An archive that refuses every file written into it.
class RefusingTree final : public FileTree
{
public:
    // Reading and listing go to the inner archive, which stays empty because both write methods
    // refuse before reaching it.
    std::string Save (const std::string& path) override { return inner.Save (path); }
    void Serialise (ByteBuffer& out) override { inner.Serialise (out); }
    std::string GetRelativePath() const override { return {}; }
    std::string GetPath() const override { return {}; }
    bool Exists (const std::string& name) const override { return inner.Exists (name); }
    bool IsFolder (const std::string& name) const override { return inner.IsFolder (name); }
    int List (std::vector<std::string>& list, bool recursive, const std::string& pattern) override
    {
        return inner.List (list, recursive, pattern);
    }
    // Both folder lookups give an empty pointer, so a caller can't get at the inner archive
    // through a subfolder and write there.
    std::shared_ptr<FileTree> OpenFolder (const std::string&, bool) override { return {}; }
    std::shared_ptr<FileTree> FindFolder (const std::string&) override { return {}; }
    bool HasChildren() const override { return inner.HasChildren(); }
    // Returning false without touching the inner archive is what the "refused by the archive" case
    // of the save test relies on to get its notice.
    bool WriteBlock (const std::string&, const juce::MemoryBlock&) override { return false; }
    bool WriteFile (const std::string&, const void*, int64_t) override { return false; }
    std::unique_ptr<PatchNode> ReadSettings (const std::string& name) override { return inner.ReadSettings (name); }
    std::string ReadFile (const std::string& name, ByteBuffer& buffer) override { return inner.ReadFile (name, buffer); }
    ByteBuffer* GetData() override { return inner.GetData(); }

private:
    ArchiveFileTree inner;
};
} // namespace

// Output of the stand-in on channel c: 0.5 + 0.1 c. Dry block: left 0.2, right 0.4.
TEST (ExternalVSTModule, ChannelCasesAndTheMixByEnable)
{
    struct Case
    {
        const char* name;
        int inputs, outputs;
        float enable;
        // Where the plug-in is called, this is the larger of its input and output counts: 4 in and
        // 6 out give 6, 2 in and 40 out give 40.
        int calledWith;         // channels the plug-in saw; 0 when not called
        uint32_t format;        // the block's format afterwards
        float left, right;      // stereo results (mono: left only)
    };
    // With enable e, a result is dry * (1 - e) + wet * e. Stereo at 0.5 gives 0.5 * 0.2 + 0.5 *
    // 0.5 = 0.35 on the left and 0.5 * 0.4 + 0.5 * 0.6 = 0.5 on the right. Mono first sums the dry
    // sides to 0.6, then mixes in channel 0 of the plug-in: 0.3 + 0.25 = 0.55. The 127 and 128
    // channel rows mark the limit: the first is processed, the second leaves the plug-in uncalled
    // and the block silent.
    const Case cases[] = {
        { "stereo at 1 takes the plug-in", 2, 2, 1.0f, 2, DedoridAudioBlock::Stereo, 0.5f, 0.6f },
        { "stereo at 0.5 is half of each", 2, 2, 0.5f, 2, DedoridAudioBlock::Stereo, 0.35f, 0.5f },
        { "stereo at 0 stays dry", 2, 2, 0.0f, 2, DedoridAudioBlock::Stereo, 0.2f, 0.4f },
        { "mono sums L+R and mixes", 1, 1, 0.5f, 1, DedoridAudioBlock::Mono, 0.6f * 0.5f + 0.5f * 0.5f, 0.0f },
        { "4 in 6 out gives back 0 and 1", 4, 6, 1.0f, 6, DedoridAudioBlock::Stereo, 0.5f, 0.6f },
        { "31 channels", 31, 31, 1.0f, 31, DedoridAudioBlock::Stereo, 0.5f, 0.6f },
        { "40 channels", 2, 40, 1.0f, 40, DedoridAudioBlock::Stereo, 0.5f, 0.6f },
        { "127 channels", 127, 127, 1.0f, 127, DedoridAudioBlock::Stereo, 0.5f, 0.6f },
        { "no channels is never called and silent", 0, 0, 1.0f, 0, DedoridAudioBlock::Stereo, 0.0f, 0.0f },
        { "128 channels is silent", 128, 128, 1.0f, 0, DedoridAudioBlock::Stereo, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each case starts the call counter and the block afresh, so the count
        // of one call below belongs to this case alone.
        HostedModuleFixture f;
        f.Make (std::make_unique<StandInPlugin> (c.inputs, c.outputs));
        f.SetEnable (c.enable);
        f.FillStereo (0.2f, 0.4f);
        f.Run();
        EXPECT_EQ (StandIn (f).calls, c.calledWith > 0 ? 1 : 0);
        if (c.calledWith > 0)
        {
            EXPECT_EQ (StandIn (f).lastChannels, c.calledWith);
            EXPECT_EQ (StandIn (f).lastSamples, 128);
        }
        // An assertion rather than an expectation, because the format decides whether the mono or
        // the stereo buffer is read next.
        ASSERT_EQ (f.block.format, c.format);
        if (c.format == DedoridAudioBlock::Mono)
        {
            // The first and the last sample of the 128 are checked, so a mix that stops short of
            // the block's end shows up.
            EXPECT_NEAR (f.block.mono->samples[0], c.left, 1e-6f);
            EXPECT_NEAR (f.block.mono->samples[127], c.left, 1e-6f);
        }
        else
        {
            // The left side is read at the first sample and the right at the last, which covers
            // both sides and both ends of the block with two checks.
            EXPECT_NEAR (f.block.stereo->left[0], c.left, 1e-6f);
            EXPECT_NEAR (f.block.stereo->right[127], c.right, 1e-6f);
        }
    }
}

TEST (ExternalVSTModule, MidiEffectWithoutChannelsKeepsTheModulesMidiAndThePluginGetsItAtSampleZero)
{
    // With no channels the plug-in isn't called, as the channel cases show, so the MIDI that comes
    // back can't be the plug-in's and has to be the module's own.
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (0, 0));
    f.FillStereo (0.2f, 0.4f);
    const auto returned = f.Run ({ VoiceSpec {} });
    const auto made = DescribeMidi (f.module->processor->midi);
    // Without this check the comparison below would also pass for two empty lists.
    ASSERT_FALSE (made.empty());
    EXPECT_EQ (DescribeMidi (returned), made);

    // A plug-in with channels reads the same messages.
    HostedModuleFixture g;
    // The second fixture has a plug-in that does get called, so the number of events it received
    // can be compared with what the module made.
    g.Make (std::make_unique<StandInPlugin> (2, 2));
    g.FillStereo (0.2f, 0.4f);
    g.Run ({ VoiceSpec {} });
    EXPECT_EQ (StandIn (g).lastMidiEvents, g.module->processor->midi.getNumEvents());
    // The module's events are handed over at the start of the block, so whatever is in the buffer
    // after the run has to sit at position 0.
    for (const auto event : g.module->returnedMidi)
        EXPECT_EQ (event.samplePosition, 0);
}

TEST (ExternalVSTModule, ProcessingAllocatesNothingAfterTheFirstBlock)
{
    for (int channels : { 1, 2, 6, 31 })
    {
        SCOPED_TRACE (channels);
        HostedModuleFixture f;
        f.Make (std::make_unique<StandInPlugin> (channels, channels));
        f.FillStereo (0.2f, 0.4f);
        // The frame is built once, ahead of the counter, so that making it doesn't count as an
        // allocation of the processing.
        DedoridFrame frame = MakeFrame ({ VoiceSpec {} });
        // Maps knob 0 to parameter 0, the parameter for which the loop queues its changes.
        f.module->processor->widgetMappings[0].store (0);
        // One uncounted block comes first, since the module may allocate while it handles its
        // first block. Moving the counter above this line would count those allocations too.
        f.module->ProcessAudio (&f.block, f.module->Process (&frame));
        AllocationCounter counter;
        for (int i = 0; i < 1000; ++i)
        {
            // Queuing happens inside the counted loop, so neither adding a change nor draining the
            // queue in the block may allocate.
            f.module->QueueParameterChange (0, 0.25f);
            f.module->ProcessAudio (&f.block, f.module->Process (&frame));
        }
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (ExternalVSTModule, ParameterQueueKeepsItsChangesAndDropsTheNewWhenFull)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    auto* gain = f.plugin->getParameters()[0];
    // Fills the queue up to one free slot. The last value is 0.01 * (size - 2), and the 0.01 * 98
    // expected below therefore ties this test to a queue size of 100.
    for (int i = 0; i < ExternalVSTModule::kParameterQueueSize - 1; ++i)
        EXPECT_TRUE (f.module->QueueParameterChange (0, 0.01f * (float) i));
    // The unknown index is accepted and takes the last free slot; it is passed over when the block
    // applies the queue. That makes the next call the first one to be refused and counted.
    EXPECT_TRUE (f.module->QueueParameterChange (99, 0.5f)) << "an index the plug-in lacks is skipped";
    EXPECT_FALSE (f.module->QueueParameterChange (0, 0.9f));
    EXPECT_EQ (f.module->GetDroppedParameterChanges(), 1);
    f.FillStereo (0.2f, 0.4f);
    f.Run();
    // The changes are applied in the order they were queued, so the gain ends at 0.98. A value of
    // 0.9 would mean that the refused change had got through.
    EXPECT_NEAR (gain->getValue(), 0.01f * 98.0f, 1e-6f) << "the last change kept, not the dropped one";
    EXPECT_TRUE (f.module->QueueParameterChange (0, 0.3f)) << "room again after the block";
}

TEST (ExternalVSTModule, CabledKnobFollowsItsLinkEveryBlockAndPlainKnobsOnlyThroughTheQueue)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    // The knobs are crossed on purpose: knob 0 drives parameter 1 and knob 1 drives parameter 0,
    // so mixing up knob and parameter indices fails the checks.
    f.module->AssignKnobParameter (0, 1, "Constant", 0.1f);
    f.module->AssignKnobParameter (1, 0, "Output Gain Amount", 0.2f);
    f.Publish();
    ModulationNode source;
    source.Init (ModulationNode::Scalar);
    // The first widget parameter belongs to knob 0. Turning it into a link by hand stands for a
    // cable plugged into that knob, while knob 1 stays plain.
    auto& linked = (*f.module->liveParameters)[ExternalVSTModule::kFirstWidgetParameter];
    linked.type = ModulationNode::Link;
    linked.linkTarget = &source;
    auto* gain = f.plugin->getParameters()[0];
    auto* constant = f.plugin->getParameters()[1];
    for (float value : { 0.25f, 0.75f })
    {
        // Just the source changes between the blocks and nothing is queued, so the new value can
        // reach the plug-in only if the module evaluates the link again in the block.
        source.levelA = value;
        f.FillStereo (0.2f, 0.4f);
        f.Run();
        EXPECT_NEAR (constant->getValue(), value, 1e-6f);
        // Knob 1 was assigned with 0.2, yet the gain still reads 1.0: assigning a knob doesn't by
        // itself write its value to the plug-in.
        EXPECT_NEAR (gain->getValue(), 1.0f, 1e-6f) << "an unlinked knob waits for the queue";
    }
}

TEST (ExternalVSTModule, SavedStateByArchiveInlineOrRefused)
{
    struct Case
    {
        const char* name;
        int stateSize;
        int tree; // 0 none, 1 archive, 2 refusing archive
        const char* line; // expected state line, "" for none
        bool saved;
        const char* notice;
    };
    // Without an archive, up to 100 bytes go into the patch text and 101 make the save fail. With
    // an archive the bytes go into a file and the line holds its name. The number before the dot
    // in an inline state is its byte count, as in JUCE's base64 form of a memory block. An empty
    // state writes no line and still counts as saved.
    const Case cases[] = {
        { "empty state, no archive", 0, 0, "", true, "" },
        { "empty state, archive", 0, 1, "", true, "" },
        { "50 bytes inline", 50, 0, "state : \"50.", true, "" },
        { "100 bytes inline", 100, 0, "state : \"100.", true, "" },
        { "101 bytes cannot be shared", 101, 0, "", false, "Cannot share patch which contains external plugins" },
        { "101 bytes to the archive", 101, 1, "state : \"plugin 7.bin\"", true, "" },
        { "refused by the archive", 50, 2, "", false, "Could not save the state of Stand-in as \"plugin 7.bin\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedModuleFixture f;
        f.Make (std::make_unique<StandInPlugin> (2, 2, true, 3, c.stateSize));
        ArchiveFileTree archive;
        RefusingTree refusing;
        // The casts give both branches the common type FileTree*, which the conditional operator
        // needs; null stands for saving without an archive.
        FileTree* tree = c.tree == 1 ? (FileTree*) &archive : c.tree == 2 ? (FileTree*) &refusing : nullptr;
        bool saved = false;
        const auto text = f.SaveText (tree, &saved);
        EXPECT_EQ (saved, c.saved);
        EXPECT_EQ (f.api->TakeNotification(), c.notice);
        const auto at = text.find ("state : ");
        if (std::string (c.line).empty())
            EXPECT_EQ (at, std::string::npos) << text;
        else
            EXPECT_EQ (text.compare (at, std::strlen (c.line), c.line), 0) << text;
        // The line in the text only names the file, so its content is compared separately with the
        // state the plug-in reports.
        if (c.tree == 1 && c.stateSize > 0)
        {
            ByteBuffer bytes;
            EXPECT_EQ (archive.ReadFile ("plugin 7.bin", bytes), "");
            juce::MemoryBlock expected;
            f.plugin->getStateInformation (expected);
            EXPECT_EQ (juce::MemoryBlock (bytes.data, (size_t) bytes.used), expected);
        }
    }
}

TEST (ExternalVSTModule, SaveLinesInOrderAndLoadRestoresKnobsAndState)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2, true, 3, 20));
    f.module->AssignKnobParameter (0, 0, "Output Gai", 0.75f);
    // Controller assignments share the mapping field with parameters and are kept as negative
    // numbers: CC 74 becomes -74, as the reloaded module shows below.
    f.module->AssignKnobController (2, 74);
    const auto text = f.SaveText();
    // Knobs 1 and 3 are unassigned but still have to be written, so that knob 2 keeps its place.
    // Knob 2 was given no value and is expected at 0.50.
    const char* order[] = { "enable : ", "mode : ",      "bendrange : ", "channelpressure : ", "strike : ",
                            "pressure : ", "cc74 : ",    "glide : ",     "release : ",         "widgets :",
                            "knob0 : Knob", "parameter : 0", "label : \"Output Gai\"", "value : 0.75",
                            "knob1 : Knob", "knob2 : Knob", "cc : 74", "label : \"CC 74\"", "value : 0.50",
                            "knob3 : Knob", "state : \"20." };
    size_t at = 0;
    for (const char* line : order)
    {
        // The search starts at the previous match, so an entry that exists only further up in the
        // text isn't found. This is what checks the order, and it also lets "value : " be matched
        // once per knob.
        const auto next = text.find (line, at);
        ASSERT_NE (next, std::string::npos) << line << " after " << at << " in\n" << text;
        at = next;
    }

    // The saved text restores the knobs and hands the state bytes to a fresh instance.
    const auto body = text;
    // The second instance starts from the text alone, so whatever it holds afterwards went through
    // saving and loading.
    HostedModuleFixture g;
    g.Make (std::make_unique<StandInPlugin> (2, 2, true, 3, 20), body.c_str());
    EXPECT_EQ (g.module->processor->widgetMappings[0].load(), 0);
    EXPECT_EQ (g.module->processor->widgetMappings[2].load(), -74);
    EXPECT_EQ (g.module->widgets[0]->label, "Output Gai");
    juce::MemoryBlock expected;
    f.plugin->getStateInformation (expected);
    EXPECT_EQ (StandIn (g).restored, expected);
}

TEST (ExternalVSTModule, StateFilesAreReadFromTheArchiveByPlainNamesOnly)
{
    ArchiveFileTree archive;
    const char bytes[] = "state-bytes";
    // The length 11 leaves out the literal's terminating zero, which would otherwise become part
    // of the file and of the restored state.
    archive.WriteFile ("plugin 3.bin", bytes, 11);
    struct Case
    {
        const char* line;
        const char* restored;
        const char* notice;
    };
    // A name with a path in it is refused with a notice, even though "plugin 3.bin" exists in the
    // archive. The two malformed lines are skipped without a notice, and in these four cases the
    // plug-in gets no state.
    const Case cases[] = {
        { "state : \"plugin 3.bin\"", "state-bytes", "" },
        { "state : \"../plugin 3.bin\"", "", "Plugin state file name not allowed: ../plugin 3.bin" },
        { "state : \"sub/plugin 3.bin\"", "", "Plugin state file name not allowed: sub/plugin 3.bin" },
        { "state : plugin.bin", "", "" },                       // unquoted: ignored
        { "state : \"not base64 !!\"", "", "" },               // does not decode: ignored
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        HostedModuleFixture f;
        f.Make (std::make_unique<StandInPlugin> (2, 2), c.line, &archive);
        EXPECT_EQ (StandIn (f).restored.toString(), c.restored);
        EXPECT_EQ (f.api->TakeNotification(), c.notice);
    }
}

TEST (ExternalVSTModule, RawStateSwitchesToMultiChannelWithBendRangeTwo)
{
    HostedModuleFixture f;
    // The patch starts out in MPE mode with a bend range of 48, so the three checks after the load
    // prove that LoadState changed these settings itself.
    f.Make (std::make_unique<StandInPlugin> (2, 2), "mode : MPE\nbendrange : 48");
    const char bytes[] = "raw";
    EXPECT_TRUE (f.module->LoadState (bytes, 3));
    EXPECT_EQ (StandIn (f).restored.toString(), "raw");
    EXPECT_EQ (f.module->processor->mpe.load(), 0);
    EXPECT_EQ (f.module->processor->multiChannel.load(), 1);
    EXPECT_EQ (f.module->processor->bendRange.load(), 2);
}

TEST (ExternalVSTModule, ProgramsListUpTo128NamesAndAChoiceReachesThePlugin)
{
    struct Case
    {
        int programs;
        int options;
        const char* first;
    };
    // A plug-in without programs still gets one entry, "Show editor", so the selector isn't empty.
    // With 200 programs the list is cut at 128 and its last entry is "P127".
    for (const auto& c : { Case { 3, 3, "P0" }, Case { 0, 1, "Show editor" }, Case { 200, 128, "P0" } })
    {
        SCOPED_TRACE (c.programs);
        HostedModuleFixture f;
        f.Make (std::make_unique<StandInPlugin> (2, 2, true, c.programs));
        auto& selector = *f.module->programSelector;
        EXPECT_EQ (selector.GetCount(), c.options);
        EXPECT_EQ (selector.GetItemText (0), c.first);
        if (c.programs >= 3)
        {
            EXPECT_EQ (selector.GetItemText (c.options - 1), "P" + std::to_string (c.options - 1));
            // Set is called on the message thread here and the program has to change at once. From
            // another thread the choice is queued instead, which a later test covers.
            selector.Set (2);
            EXPECT_EQ (StandIn (f).currentProgram, 2);
            EXPECT_EQ (selector.Get(), 2);
        }
    }
}

TEST (ExternalVSTModule, AssignmentsSetLabelMappingAndValue)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    f.module->knobBeingAssigned = 1;
    // The quote and the line break are dropped from the label, which is written between quotes on
    // one line of the patch text. The value 1.5 lies above the range and is stored as 1.0.
    f.module->AssignKnobParameter (1, 2, "Fr\"ee\n", 1.5f);
    EXPECT_EQ (f.module->widgets[1]->label, "Free");
    EXPECT_EQ (f.module->processor->widgetMappings[1].load(), 2);
    // Publishing has to come before the read below, so that the assigned value is in the
    // parameters the host reports.
    f.Publish();
    EXPECT_FLOAT_EQ (f.api->GetParameterValue (0, 11), 1.0f);
    // A finished assignment ends the pending state that was set to knob 1 above; -1 means that no
    // knob is waiting.
    EXPECT_EQ (f.module->knobBeingAssigned, -1);
    // Neither call may have an effect on knob 1: the first has a negative parameter index, the
    // second names knob 4, past knob0 to knob3 of the saved patch.
    f.module->AssignKnobParameter (1, -1, "x", 0.5f);
    f.module->AssignKnobParameter (4, 0, "x", 0.5f);
    EXPECT_EQ (f.module->widgets[1]->label, "Free");
}

TEST (ExternalVSTModule, ThumbnailShowsTheTopHalfOfTheWidthAndNeverReadsPastTheImage)
{
    // The part is 256 x 128, half as high as wide. An image of 200 rows fills it, while one of 100
    // rows leaves rows 100 to 127 without a source.
    for (int height : { 200, 100 })
    {
        SCOPED_TRACE (height);
        juce::Image image (juce::Image::ARGB, 256, height, true);
        // Red holds the column and green the row, so a part taken from the wrong place shows up as
        // a wrong colour.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 256; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) x, (juce::uint8) y, 7, (juce::uint8) 255));
        const auto part = ExternalVSTModule::ThumbnailPart (image);
        ASSERT_EQ (part.getWidth(), 256);
        ASSERT_EQ (part.getHeight(), 128);
        EXPECT_EQ (part.getPixelAt (10, 0), image.getPixelAt (10, 0));
        // Row 99 is the last row of the shorter image, so this pixel has to be copied at both
        // heights.
        EXPECT_EQ (part.getPixelAt (200, 99), image.getPixelAt (200, 99));
        // Row 127 is opaque when the image reaches that far and stays transparent when it has only
        // 100 rows.
        EXPECT_EQ (part.getPixelAt (5, 127).getAlpha(), height > 127 ? 255 : 0);
    }

    // Through the module: a thumbnail file under the plug-in's name gives a texture 256 x 128.
    HostedModuleFixture f;
    f.api->GetStyle()->thumbs = 1;
    juce::Image image (juce::Image::ARGB, 256, 200, true);
    image.clear (image.getBounds(), juce::Colours::red);
    const auto file = pluginThumbnailFile ("Stand-in");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    {
        // The inner scope closes the stream, which writes out what it still buffers, before Make
        // looks for the file.
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    ASSERT_NE (f.module->thumbnailTexture, nullptr);
    // An empty string means success; a refusal returns its message instead.
    EXPECT_EQ (f.module->LoadThumbnail(), "");

    // A file that is refused leaves the thumbnail shown before, and says which file and why.
    Texture* const shown = f.module->thumbnailTexture;
    // The length is given because the data contains zero bytes, and a string built from the plain
    // literal would end at the first of them.
    const std::string gif ("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                           ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                           35);
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
    // Half of a real PNG still starts with the PNG signature, so it gets past the type check and
    // has to be refused as damaged.
    const std::string cutPng (static_cast<const char*> (png.getData()), png.getDataSize() / 2);
    const std::string path = file.getFullPathName().toStdString();
    for (const auto& [bytes, reason] : { std::pair { gif, "not a PNG image" }, std::pair { cutPng, "damaged" } })
    {
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto refusal = f.module->LoadThumbnail();
        EXPECT_NE (refusal.find (path), std::string::npos) << refusal;
        EXPECT_NE (refusal.find (reason), std::string::npos) << refusal;
        // The pointer has to be the same and the texture still filled, so a refused file may not
        // clear or replace the old picture before the new one has been decoded.
        EXPECT_EQ (f.module->thumbnailTexture, shown);
        EXPECT_FALSE (shown->IsEmpty());
    }

    // With the file gone, a module made anew has no thumbnail, so the texture isn't carried over
    // from the one before.
    file.deleteFile();
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    EXPECT_EQ (f.module->thumbnailTexture, nullptr);
}

TEST (ExternalVSTModule, ProgramAreaShowsTheThumbnailInItsTopTwoToOnePartElseTheProgram)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    TestRenderLoop loop;
    MouseState mouse;
    const Sprite panel = Sprite::FromSize (400, 200);
    // The area is given in fractions of the panel, which is why the checks multiply by its width
    // of 400 and its height of 200.
    const Rect area = ExternalVSTModule::ProgramArea (true);
    auto drawnWith = [&] (Texture* texture) -> const Sprite* {
        for (const auto& sprite : f.api->GetSprites())
            if (sprite.texture == texture)
                return &sprite;
        return nullptr;
    };

    f.module->Render (panel, mouse, loop);
    const Sprite* program = drawnWith (f.module->programAreaTexture);
    ASSERT_NE (program, nullptr);
    EXPECT_FLOAT_EQ (program->x, area.x * 400.0f);
    EXPECT_TRUE (f.module->programAreaTexture->FindText ("P0"));

    // With a thumbnail: drawn in the area at 2:1, centred, instead of the program.
    f.module->thumbnailTexture = f.api->CreateTexture (2);
    // Clears the first frame's sprites; otherwise the program sprite drawn there could still be
    // found and the null check below would fail.
    f.api->ResetDrawList();
    f.module->Render (panel, mouse, loop);
    EXPECT_EQ (drawnWith (f.module->programAreaTexture), nullptr);
    const Sprite* thumbnail = drawnWith (f.module->thumbnailTexture);
    ASSERT_NE (thumbnail, nullptr);
    // Comparing the ratio and the centre, not the exact size, lets the area have other proportions
    // than 2:1 as long as the picture is fitted and centred in it.
    EXPECT_NEAR (thumbnail->w / thumbnail->h, 2.0f, 1e-3f);
    EXPECT_NEAR (thumbnail->x + thumbnail->w / 2, (area.x + area.w / 2) * 400.0f, 1e-2f);
    EXPECT_NEAR (thumbnail->y + thumbnail->h / 2, (area.y + area.h / 2) * 200.0f, 1e-2f);
}

TEST (ExternalVSTModule, HintAsksToMatchTheMidiSettingsOnFourUnitPanelsOnly)
{
    for (int width : { 4, 3 })
    {
        HostedModuleFixture f;
        f.Make (std::make_unique<StandInPlugin> (2, 2));
        // The width has to be set before SetupPanel, so that the panel is set up for the width
        // under test.
        f.module->panelWidth = width;
        f.module->SetupPanel ("Stand-in");
        EXPECT_EQ (f.module->HintTexture()->FindText ("Important! Match the above to whatever is the synth expect"),
                   width == 4);
    }
}

TEST (ExternalVSTModule, ProgramChosenOnTheDrawingThreadReachesThePluginOnTheMessageThread)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    std::thread drawing ([&] { f.module->programSelector->Set (1); });
    drawing.join();
    // The thread has ended, so Set returned without waiting for the message thread, and the
    // plug-in still has its old program.
    EXPECT_EQ (StandIn (f).currentProgram, 0) << "not waited for";
    // Running the dispatch loop for 50 ms gives this thread, the message thread, the chance to
    // deliver the queued choice.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (StandIn (f).currentProgram, 1);

    // A choice still in the queue when the module goes is dropped.
    std::thread late ([&] { f.module->programSelector->Set (2); });
    late.join();
    // The module and the plug-in are destroyed while the choice is still queued. The dispatch
    // after this has no check of its own: it has to get through without using either of them.
    f.module.reset();
    f.plugin.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

TEST (ExternalVSTModule, DraggingAParameterKnobReachesThePluginThroughTheQueue)
{
    HostedModuleFixture f;
    f.Make (std::make_unique<StandInPlugin> (2, 2));
    f.module->AssignKnobParameter (0, 1, "Constant", 0.0f);
    f.module->AssignKnobController (1, 74);
    TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    // The cell is in fractions of the panel; its centre, scaled to 400 x 200, puts the pointer on
    // knob 0.
    const Rect cell = ExternalVSTModule::KnobCell (0, f.module->panelWidth, true);
    MouseState mouse;
    mouse.x = (int) ((cell.x + cell.w / 2) * 400.0f);
    mouse.y = (int) ((cell.y + cell.h / 2) * 200.0f);
    mouse.buttonDown = 1;
    // The press has to be a frame of its own: it picks the knob, and the next frame, with pressed
    // cleared and dragging set, moves it by 60 right and 60 up.
    mouse.pressed = 1;
    f.module->Render (panel, mouse, loop);
    mouse.pressed = 0;
    mouse.dragging = 1;
    mouse.dragX = 60;
    mouse.dragY = -60;
    f.module->Render (panel, mouse, loop);
    const float dragged = f.Stored()[ExternalVSTModule::kFirstWidgetParameter].Evaluate (f.api->GetTime());
    // The knob started at 0, so without this check the final comparison could pass though the drag
    // had done nothing.
    ASSERT_GT (dragged, 0.0f);
    f.FillStereo (0.2f, 0.4f);
    // Knob 0 has no link, so its new value waits in the queue until this block hands it to
    // parameter 1.
    f.Run();
    EXPECT_NEAR (f.plugin->getParameters()[1]->getValue(), dragged, 1e-6f);
}
