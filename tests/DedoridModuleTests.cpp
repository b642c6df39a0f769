/*
 * Exercises the default behaviour of DedoridModule through small subclasses built over a
 * HostApiFixture: what the constructor binds, what the defaults answer, and how parameters, audio,
 * panels and saved values are handled. Most tests use ModuleFixture, whose module sits in slot 12,
 * so values put into Stored()[12] or Live()[12] are the ones the module reads. Drawing is judged
 * by the sprites and draw lists it leaves in the slot's API, not by pixels. Panel tests call
 * SetupPanel first, because Render shows the panel that call laid out. The queue test is the one
 * that runs the module on a second thread.
 */
#include <gtest/gtest.h>

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"

#include <clocale>
#include <cstdlib>
#include <thread>

namespace dedorid_module_tests
{
using tonvexa::test::HostApiFixture;

// A module that keeps every default, counting panel lay-outs.
struct PlainModule final : DedoridModule
{
    // Goes up for calls made by a test and by Render alike, so tests compare it with a count taken
    // beforehand.
    int setups = 0;
    // Filled once by the constructor and then handed out by the override below, so a test can
    // change a field before SetupPanel or Render.
    PanelLayout layout;

    // The helper names the base class explicitly. A virtual call would reach the override below,
    // which would only assign layout to itself and leave the base defaults unread.
    explicit PlainModule (ModuleAPI& api) : DedoridModule (api, 2) { GetPanelLayoutBase(); }
    void GetPanelLayoutBase() { DedoridModule::GetPanelLayout (layout); }

    void SetupPanel (const std::string& text) override
    {
        ++setups;
        DedoridModule::SetupPanel (text);
    }
    PanelLayout& GetPanelLayout (PanelLayout& out) override { return out = layout; }
};

// Members are built from top to bottom: slotApi needs the inherited api and module needs slotApi,
// so their order must stay.
struct ModuleFixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 12 };
    PlainModule module { slotApi };
    // The default panel never touches the render loop; any address stands in for it.
    alignas (16) char loopStorage[64] = {};
    RenderLoop& loop = *reinterpret_cast<RenderLoop*> (loopStorage);
    MouseState mouse;
};

// Searches the raw bytes, so text is found without decoding the records. The length is passed
// explicitly because binary data may contain zero bytes, where a C string would end.
bool ContainsText (const DrawList& list, const std::string& text)
{
    const auto* data = reinterpret_cast<const char*> (list.Data());
    return std::string (data, (size_t) list.Length()).find (text) != std::string::npos;
}

TEST (DedoridModule, ConstructorTakesBlocksAndTexturesInOrder)
{
    ModuleFixture f;
    EXPECT_EQ (f.module.api, &f.slotApi);
    EXPECT_EQ (f.module.hostApi, &f.slotApi);
    EXPECT_EQ (f.module.pluginKind, 2);
    // Compared as addresses: the module points into slot 12's own blocks, so later writes to them
    // reach it without a copy.
    EXPECT_EQ (f.module.storedParameters, &f.Stored()[12]);
    EXPECT_EQ (f.module.liveParameters, &f.Live()[12]);
    // Pool entries are taken as one run: 7 and 8 for the panels, then 9 + i for knob i, which puts
    // knob 23 at 32.
    EXPECT_EQ (f.module.upperPanel, &f.slotApi.PoolEntry (7));
    EXPECT_EQ (f.module.lowerPanel, &f.slotApi.PoolEntry (8));
    EXPECT_EQ (f.module.knobTextures[0], &f.slotApi.PoolEntry (9));
    EXPECT_EQ (f.module.knobTextures[23], &f.slotApi.PoolEntry (32));
    EXPECT_EQ (f.module.drawnNodes[5].levelA, 1.0f);
    EXPECT_EQ (f.module.drawnNodes[5].levelD, 0.15f);
    EXPECT_EQ (f.module.channelCount.load(), 1);
    EXPECT_EQ (f.module.audioQueue, nullptr);
}

TEST (DedoridModule, DefaultsPassEverythingThroughAndSaveNothing)
{
    ModuleFixture f;
    auto& m = f.module;
    DedoridFrame frame;
    frame.AddVoice (1, 0, 52, 60.0f, 0);
    EXPECT_EQ (m.Process (&frame), &frame);

    DedoridAudioBlock block (128);
    block.format = DedoridAudioBlock::Mono;
    block.mono = new MonoBuffer;
    block.mono->sampleCount = 128;
    // A single non-zero sample would give away a default that cleared or scaled the buffer.
    block.mono->samples[5] = 0.25f;
    EXPECT_EQ (m.ProcessAudioBlock (&block, &frame, nullptr), &frame);
    EXPECT_EQ (block.mono->samples[5], 0.25f);
    EXPECT_EQ (block.format, (uint32_t) DedoridAudioBlock::Mono);

    ByteBuffer out;
    EXPECT_FALSE (m.Save (out));
    EXPECT_FALSE (m.SaveWithFiles (out, nullptr, true));
    // Still zero, so neither save call wrote a part of its output before refusing.
    EXPECT_EQ (out.used, 0);
    EXPECT_EQ (m.TakeResource ("/x.wav"), "Module dont take resources");
    EXPECT_FALSE (m.Load (LoadData {}));
    EXPECT_FALSE (m.LoadState (nullptr, 0));
    EXPECT_EQ (m.Reserved18(), nullptr);
    EXPECT_EQ (m.GetDisplayName(), "");
    EXPECT_FALSE (m.AcceptsHex() || m.RequiresHex() || m.WantsDeepAudio() || m.ProducesAudio());
    EXPECT_FALSE (m.WantsView (true));
    EXPECT_TRUE (m.WantsView (false));
    EXPECT_EQ (&m.GetStyle(), f.api->GetStyle());

    // The first call answers false and the second true, so Stop keeps state and these two lines
    // cannot be swapped.
    EXPECT_FALSE (m.Stop());
    EXPECT_TRUE (m.Stop());
}

TEST (DedoridModule, ParameterValuesThroughTheBlocks)
{
    ModuleFixture f;
    // The two blocks get different values so that the result tells which was read: true picks the
    // live one, false the stored one.
    f.Live()[12][3].levelA = 0.3f;
    f.Stored()[12][3].levelA = 0.6f;
    EXPECT_FLOAT_EQ (f.module.GetParameterValue (3, true), 0.3f);
    EXPECT_FLOAT_EQ (f.module.GetParameterValue (3, false), 0.6f);
    // An index of 20 or -1 yields 0 in place of a node's value.
    EXPECT_EQ (f.module.GetParameterValue (20, true), 0.0f);
    EXPECT_EQ (f.module.GetParameterValue (-1, false), 0.0f);
    // 1.5 arrives as 1.0, so the setter limits the value at the top, and it writes to the stored
    // block.
    f.module.SetParameterValue (4, 1.5f);
    EXPECT_EQ (f.Stored()[12][4].levelA, 1.0f);
}

TEST (DedoridModule, IsParameterModifiedRules)
{
    ModuleFixture f;
    auto& stored = f.Stored()[12];
    auto& drawn = f.module.drawnNodes;
    struct Case
    {
        // Also steers the set-up: the prefix "controller" selects a Controller node and the exact
        // name "NaN on both sides" puts a NaN in time3. Renaming a case therefore changes what it
        // tests.
        const char* name;
        void (*change) (ModulationNode& node);
        bool modified;
    };
    const Case cases[] = {
        { "unchanged", [] (ModulationNode&) {}, false },
        { "type", [] (ModulationNode& n) { n.type = ModulationNode::Sine; }, true },
        { "level D", [] (ModulationNode& n) { n.levelD = 0.5f; }, true },
        { "NaN on both sides", [] (ModulationNode& n) { n.time3 = std::nanf (""); }, true },
        { "controller: floats ignored", [] (ModulationNode& n) { n.levelB = 0.9f; }, false },
        { "controller: link ints", [] (ModulationNode& n) { n.linkParameter = 4; }, true },
    };
    for (const auto& c : cases)
    {
        // Searching backwards from position 0 can match only there, which makes this a prefix
        // test.
        const bool controller = std::string (c.name).rfind ("controller", 0) == 0;
        stored[6] = ModulationNode {};
        stored[6].type = controller ? ModulationNode::Controller : ModulationNode::Scalar;
        // A NaN is unequal to itself, so identical NaNs on both sides still count as a
        // modification.
        stored[6].time3 = std::string (c.name) == "NaN on both sides" ? std::nanf ("") : 1.0f;
        // Copied before the change, so the edit made by the case is the only difference between
        // the two sides.
        drawn[6] = stored[6];
        c.change (stored[6]);
        EXPECT_EQ (f.module.IsParameterModified (6), c.modified) << c.name;
    }
    EXPECT_FALSE (f.module.IsParameterModified (100));
}

TEST (DedoridModule, ProcessBufferRunsWholeChunksAndKeepsItsFrame)
{
    struct Doubler final : DedoridModule
    {
        using DedoridModule::DedoridModule;
        int calls = 0;
        // Doubling in place makes each sample show how often it was processed: 1 is untouched, 2
        // is once, 4 would be twice.
        DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override
        {
            ++calls;
            for (int i = 0; i < 256; ++i)
                block->mono->samples[i] *= 2.0f;
            return frame;
        }
    };
    HostApiFixture h;
    SecretModuleAPI api (*h.api, 3);
    Doubler module (api, 2);
    std::vector<float> samples (600, 1.0f);
    // 600 samples hold two whole chunks of 256. Samples 0 to 511 are doubled and the remaining 88
    // stay as they were.
    DedoridFrame* result = module.ProcessBuffer (samples.data(), 600);
    EXPECT_EQ (module.calls, 2);
    EXPECT_EQ (samples[0], 2.0f);
    EXPECT_EQ (samples[511], 2.0f);
    EXPECT_EQ (samples[512], 1.0f);
    EXPECT_EQ (samples[599], 1.0f);
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->voiceCount, 0); // still alive after the call

    // One sample short of a chunk: nothing is processed, and with no frame produced the result is
    // null.
    std::vector<float> few (255, 1.0f);
    EXPECT_EQ (module.ProcessBuffer (few.data(), 255), nullptr);
    EXPECT_EQ (few[0], 1.0f);
}

TEST (DedoridModule, RunWithoutAQueueReturnsAtOnce)
{
    ModuleFixture f;
    // Stays true for the whole test, so a Run that waited for the flag to fall would hang here.
    std::atomic<bool> keepRunning { true };
    EXPECT_TRUE (f.module.Run (&keepRunning));
}

TEST (DedoridModule, RunProcessesQueuedBlocksPerChannel)
{
    struct Worker final : DedoridModule
    {
        using DedoridModule::DedoridModule;
        std::atomic<int> blocks { 0 };
        // The amount added depends on the channel number, so the output shows under which number
        // each buffer was handled.
        bool ProcessWorkerBlock (int channel, MonoBuffer* buffer) override
        {
            for (int i = 0; i < buffer->sampleCount; ++i)
                buffer->samples[i] += (float) channel * 10.0f;
            ++blocks;
            return true;
        }
    };
    for (int channels : { 1, 2, 6 })
    {
        HostApiFixture h;
        SecretModuleAPI api (*h.api, 3);
        Worker module (api, 2);
        // The queue has to be in place before the thread starts, since Run returns at once without
        // one.
        module.audioQueue = api.NewQueue (channels);
        // 128 samples per channel make one block each: six channels give 768 samples and six calls
        // of ProcessWorkerBlock.
        std::vector<float> in ((size_t) channels * 128, 1.0f);
        ASSERT_TRUE (module.audioQueue->Write (in.data(), (int) in.size()));

        std::atomic<bool> keepRunning { true };
        std::thread worker ([&] { module.Run (&keepRunning); });
        // The flag falls only when the complete result is ready, so the worker is not told to stop
        // with input still waiting.
        while (module.audioQueue->GetNumReadyResult() < channels * 128)
            std::this_thread::yield();
        keepRunning = false;
        // The thread uses module and keepRunning by reference, so it must end before either leaves
        // scope.
        worker.join();

        EXPECT_EQ (module.blocks.load(), channels);
        std::vector<float> out ((size_t) channels * 128, 0.0f);
        ASSERT_TRUE (module.audioQueue->ReadResult (out.data(), (int) out.size()));
        EXPECT_EQ (out[0], 1.0f);
        // The last sample belongs to the highest channel, whether channels are interleaved or
        // stored one after another. For six channels it is 1 + 5 * 10 = 51.
        EXPECT_EQ (out.back(), 1.0f + (float) (channels - 1) * 10.0f);
    }
}

TEST (DedoridModule, DefaultPanelDrawsTopAndBottomAndSkipsTinySprites)
{
    ModuleFixture f;
    f.module.SetupPanel ("Reverb");
    // Emptied so that the sprites counted below come from Render alone.
    f.slotApi.ResetDrawList();
    // A width of 9 is too small to draw, though the height of 100 would do.
    f.module.Render (Sprite::FromSize (9, 100), f.mouse, f.loop);
    EXPECT_TRUE (f.slotApi.GetSprites().empty());

    f.module.Render (Sprite::FromSize (200, 100), f.mouse, f.loop);
    ASSERT_EQ (f.slotApi.GetSprites().size(), 2u);
    const auto& top = f.slotApi.GetSprites()[0];
    const auto& bottom = f.slotApi.GetSprites()[1];
    EXPECT_EQ (top.texture, f.module.upperPanel);
    EXPECT_FLOAT_EQ (top.h, 22.0f);
    EXPECT_EQ (top.depth, 1.0f);
    EXPECT_EQ (bottom.texture, f.module.lowerPanel);
    // 21 + 79 reaches the sprite's full height of 100. The top part is 22 high, so the two overlap
    // by one.
    EXPECT_FLOAT_EQ (bottom.y, 21.0f);
    EXPECT_FLOAT_EQ (bottom.h, 79.0f);
}

TEST (DedoridModule, PanelIsLaidOutAgainOnlyWhenTheChannelCountChanges)
{
    ModuleFixture f;
    f.module.SetupPanel ("Delay");
    const int before = f.module.setups;
    // Render sees that this no longer matches the count the panel was laid out for, and calls
    // SetupPanel again with the kept caption.
    f.module.channelCount = 2;
    f.module.Render (Sprite::FromSize (200, 100), f.mouse, f.loop);
    EXPECT_EQ (f.module.setups, before + 1);
    EXPECT_EQ (f.module.caption, "Delay");
    // The laid-out count has caught up by now, so a second render with the same channels adds no
    // set-up.
    f.module.Render (Sprite::FromSize (200, 100), f.mouse, f.loop);
    EXPECT_EQ (f.module.setups, before + 1);
}

TEST (DedoridModule, BypassLayoutRegistersParameterSeven)
{
    ModuleFixture f;
    f.module.layout.flags = 2;
    f.Stored()[12][7].levelA = 0.8f;
    f.module.SetupPanel ("Gain");
    f.module.Render (Sprite::FromSize (200, 100), f.mouse, f.loop);
    ASSERT_EQ (f.slotApi.GetParameterSpots().size(), 1u);
    const auto& spot = f.slotApi.GetParameterSpots()[0];
    EXPECT_EQ (spot.slot, 12);
    EXPECT_EQ (spot.parameter, 7);
    EXPECT_FLOAT_EQ (spot.sprite.x, 40.0f);
    EXPECT_FLOAT_EQ (spot.sprite.y, 71.0f);
    // The stored level of 0.8 becomes a full 1.0, so the display shows a state and not the level
    // itself.
    EXPECT_EQ (f.module.bypassDisplay, 1.0f);
}

TEST (DedoridModule, SetupPanelIconsByCaptionAndChannels)
{
    struct Case
    {
        const char* caption;
        int channels;
        bool jack, hexagon;
    };
    // The word "Chain" alone does not remove the icon: "Chain 2" and "Master Chain" lose it while
    // "My Chain" keeps it. Otherwise the channels decide: one or two give the jack, four give
    // neither, six and eight give the hexagon.
    const Case cases[] = {
        { "", 1, true, false },           // an empty caption keeps the old one and gets its icon
        { "Chain 2", 1, false, false },
        { "Master Chain", 1, false, false },
        { "My Chain", 1, true, false },
        { "Stereo", 2, true, false },
        { "Four", 4, false, false },
        { "Six", 6, false, true },
        { "Hex", 8, false, true },
    };
    for (const auto& c : cases)
    {
        ModuleFixture f;
        f.module.caption = "Kept";
        // SetupPanel chooses by this count and not by channelCount, which keeps its initial 1 in
        // all these cases.
        f.module.laidOutChannelCount = c.channels;
        f.module.SetupPanel (c.caption);
        const auto& colour = f.module.upperPanel->GetLayer (0);
        // The searched texts are the beginnings of the two icons' path data, which is enough to
        // tell them apart.
        EXPECT_EQ (ContainsText (colour, "M230.4,38.4"), c.jack) << c.caption;
        EXPECT_EQ (ContainsText (colour, "M0,92.375"), c.hexagon) << c.caption;
        EXPECT_EQ (f.module.caption, *c.caption ? std::string (c.caption) : "Kept");
        EXPECT_FALSE (f.module.lowerPanel->IsEmpty());
    }
}

TEST (DedoridModule, MonoIconSitsAtTheRightEdge)
{
    ModuleFixture f;
    f.module.SetupPanel ("Mono");
    const auto records = tonvexa::test::DecodeList (f.module.upperPanel->GetLayer (0));
    // Without this flag the test would pass unchecked if no record had opcode 17.
    bool found = false;
    for (const auto& r : records)
        if (r.opcode == 17)
        {
            found = true;
            // 0.865 + 0.135 = 1.0, which brings the icon's right side exactly to the edge.
            EXPECT_NEAR (r.F (0), 0.865f, 1e-6f);
            EXPECT_NEAR (r.F (2), 0.135f, 1e-6f);
        }
    EXPECT_TRUE (found);
}

TEST (DedoridModule, KnobTextsArePercentages)
{
    ModuleFixture f;
    struct Case { float value; const char* text; };
    // 0.996 is 99.6 percent and must read "100", so the text is rounded; cutting off would give
    // "99".
    for (auto c : { Case { 0.25f, "25" }, Case { 0.996f, "100" }, Case { 0.0f, "0" } })
    {
        f.Stored()[12][3] = ModulationNode {};
        f.Stored()[12][3].levelA = c.value;
        auto* texture = f.module.knobTextures[3];
        // All cases share this texture. Uncleared, the "0" of the last case could be found in the
        // "100" drawn before it.
        texture->Clear();
        f.module.DrawKnob (3, texture, false);
        EXPECT_TRUE (texture->FindText (c.text)) << c.value;
    }
    auto* knob = f.module.knobTextures[4];
    knob->Clear();
    // Knobs run from 0 to 23, so 24 is the first index outside and must leave the texture empty.
    // The same call with 4 then draws.
    f.module.DrawKnobValue (24, knob, false, "Gain", 0);
    EXPECT_TRUE (knob->IsEmpty());
    f.module.DrawKnobValue (4, knob, false, "Gain", 0);
    EXPECT_FALSE (knob->IsEmpty());
}

TEST (DedoridModule, DarkSelectorBrightensTheMiddleRow)
{
    struct Selector final : DedoridModule::DarkSlotMachineSelector
    {
        int GetCount() override { return 5; }
        std::string GetItemText (int index) override { return "Item" + std::to_string (index); }
        void Set (int) override {}
        int Get() override { return 0; }
    };
    ModuleFixture f;
    Selector selector;
    // With five rows the middle one is row 2, the one expected to be bright below.
    selector.rows = selector.configuredRows = 5;
    ModuleStyle style;
    for (int row = 0; row < 5; ++row)
    {
        // Each row gets a fresh texture, so the first record is certain to come from that row.
        auto* texture = f.slotApi.CreateTexture (1);
        selector.DrawItem (row, 0.0f, texture, style);
        const auto records = tonvexa::test::DecodeList (texture->GetLayer (0));
        ASSERT_FALSE (records.empty());
        const float expected = row == 2 ? 0.85f : 0.55f;
        EXPECT_EQ (records[0].args.at (0).colour, GreyColour (expected)) << row;
    }
    MouseState mouse;
    mouse.x = 5;
    mouse.y = 5;
    EXPECT_EQ (selector.GetHighlight (Sprite::FromSize (10, 10), mouse), 1.0f);
    // The right edge is exclusive: in a sprite 10 wide, x = 10 already lies outside.
    mouse.x = 10;
    EXPECT_EQ (selector.GetHighlight (Sprite::FromSize (10, 10), mouse), 0.0f);
}

TEST (DedoridModule, SaveParameterCableWritesValuesAndCables)
{
    ModuleFixture f;
    f.Stored()[12][2].levelA = 0.5f;
    ByteBuffer plain;
    f.module.SaveParameterCable (plain, "mix", 2);
    EXPECT_EQ (plain.ToIndentedString(), "mix : 0.50\n");

    ASSERT_TRUE (f.api->LinkParameters (12, 3, 12, 5)); // parameter 5 takes 12/3
    ByteBuffer cable;
    f.module.SaveParameterCable (cable, "depth", 5);
    // Indented as the patch writer formats it: three spaces per level around the block's lines.
    EXPECT_EQ (cable.ToIndentedString(), "depth : Cable\n{\n   host : 12   \n   parameter : 3   \n}\n");
}

// The decimal point stays '.' under a locale that writes numbers with a comma.
TEST (DedoridModule, SaveParameterCableIgnoresACommaLocale)
{
    const char* locales[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8" };
    bool comma = false;
    for (const char* name : locales)
        if (std::setlocale (LC_NUMERIC, name) != nullptr)
        {
            comma = true;
            break;
        }
    if (! comma)
    {
        // Build one from the system's locale sources into a private folder.
        const auto folder = tonvexa::test::dataFolder().getChildFile ("locales");
        folder.createDirectory();
        const auto command = "localedef -i de_DE -f UTF-8 " + folder.getChildFile ("de_DE.UTF-8").getFullPathName().quoted()
                             + " > /dev/null 2>&1";
        if (std::system (command.toRawUTF8()) == 0)
        {
            // Must be set before the next setlocale call, which looks in this folder for the
            // locale just built.
            setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
            comma = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        }
    }
    if (! comma)
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    char probe[16];
    std::snprintf (probe, sizeof probe, "%.2f", 0.5);
    EXPECT_STREQ (probe, "0,50"); // the locale is really in effect

    ModuleFixture f;
    f.Stored()[12][1].levelA = 0.75f;
    ByteBuffer out;
    f.module.SaveParameterCable (out, "level", 1);
    // The locale belongs to the whole process, so it is put back before the check, or later tests
    // would inherit the comma.
    std::setlocale (LC_NUMERIC, "C");
    EXPECT_EQ (out.ToIndentedString(), "level : 0.75\n");
}
} // namespace dedorid_module_tests
