// The "Neural Amp" module: the block exchange with its worker, bypass and underflows, channel
// rules, live model swaps and where replaced holders are freed, settings lines, embedding,
// bookmarks, the factory rows and the audio path's cost.

#include "app/ModuleFactory.h"
#include "framework/RealtimeThread.h"
#include "modules/audio/amp/NAMPimpl.h"
#include "modules/audio/amp/NAMProcessor.h"
#include "modules/audio/amp/ToneStack.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/ResourceLocation.h"
#include "tests/NamModuleFixture.h"
#include "tests/TestSupport.h"
#include "tests/ToneStackAnalog.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace nam_module_tests
{
using tonvexa::test::IdentityModel;
using tonvexa::test::LinearModel;
using tonvexa::test::NamFixture;
using tonvexa::test::ReadLog;
using tonvexa::test::Sine;
using tonvexa::test::WaitUntil;
using tonvexa::test::WriteModelFile;
constexpr int kBlock = NamFixture::kBlock;

// Runs `blocks` mono blocks of the signal; answers the whole output.
template <typename F>
std::vector<float> RunMono (NamFixture& f, int blocks, F signal)
{
    DedoridAudioBlock block;
    std::vector<float> out;
    for (int k = 0; k < blocks; ++k)
    {
        NamFixture::FillMono (block, k, signal);
        f.Process (block, k > 0);
        out.insert (out.end(), block.mono->samples, block.mono->samples + kBlock);
    }
    return out;
}

// --- the exchange ---------------------------------------------------------------------------------

TEST (NAMModule, EnableAtExactlyHalfIsABitExactBypass)
{
    NamFixture f;
    f.Make (WriteModelFile ("double.nam", LinearModel ({ 2.0f })));
    f.Start();
    f.module->LoadFile (WriteModelFile ("double.nam", LinearModel ({ 2.0f })));
    f.SetLive (0, 0.5f);
    DedoridAudioBlock block;
    for (int k = 0; k < 4; ++k)
    {
        NamFixture::FillMono (block, k, [] (int n) { return Sine (n) + 1e-30f * (float) n; });
        std::vector<float> before (block.mono->samples, block.mono->samples + MonoBuffer::kCapacity);
        f.Process (block, false);
        EXPECT_TRUE (std::equal (before.begin(), before.end(), block.mono->samples)) << "block " << k;
    }
    EXPECT_EQ (f.module->audioQueue->GetNumReady(), 0) << "nothing goes to the worker";
    EXPECT_EQ (f.module->GetPendingUnderflows(), 0u);
}

TEST (NAMModule, WithoutAModelEveryBlockIsSilentAndCountedAsAnUnderflow)
{
    NamFixture f;
    f.Make();
    f.Start();
    DedoridAudioBlock block;
    for (int k = 0; k < 10; ++k)
    {
        NamFixture::FillMono (block, k, [] (int n) { return Sine (n); });
        f.Process (block, false);
        EXPECT_TRUE (std::all_of (block.mono->samples, block.mono->samples + 256, [] (float s) { return s == 0.0f; }));
    }
    EXPECT_EQ (f.module->GetPendingUnderflows(), 10u);
    // The message thread writes one line with the count and why, and no second within a second.
    f.module->ServiceMessageThread();
    EXPECT_EQ (ReadLog (*f.host.api), "Neural Amp underflow (10 blocks): no model chosen\n");
    f.Process (block, false);
    f.module->ServiceMessageThread();
    EXPECT_EQ (ReadLog (*f.host.api), "");
    EXPECT_EQ (f.module->GetPendingUnderflows(), 1u) << "kept for the next line";
}

TEST (NAMModule, AnIdentityModelDelaysMonoByExactlyOneBlock)
{
    NamFixture f;
    f.Make();
    f.Start();
    f.module->LoadFile (WriteModelFile ("identity.nam", IdentityModel()));
    ASSERT_TRUE (f.module->IsModelLoaded());
    const auto out = RunMono (f, 40, [] (int n) { return Sine (n); });
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + kBlock, [] (float s) { return s == 0.0f; }))
        << "the first block comes before the worker returned anything";
    EXPECT_EQ (f.module->GetPendingUnderflows(), 1u);
    // Once the gate has opened: the input, one block late (the default tone stack is flat).
    for (int n = 10 * kBlock; n < (int) out.size(); ++n)
        ASSERT_NEAR (out[(size_t) n], Sine (n - kBlock), 1e-4f) << n;
}

// Offline (a bounce) the audio thread waits for the worker: the module is exactly one block
// late whatever the worker's speed, also after blocks that left two results queued (what an
// underflow leaves live, where the module then stays two blocks late), and without a model the
// blocks go on at once, silent.
TEST (NAMModule, OfflineBlocksWaitForTheWorkerAndStayOneBlockLate)
{
    NamFixture f;
    f.Make();
    f.Start();
    f.host.engine->GetTransport().offline.store (1);
    DedoridAudioBlock block;
    ReadLog (*f.host.api);
    for (int k = 0; k < 10; ++k)
    {
        NamFixture::FillMono (block, k, [] (int n) { return Sine (n); });
        f.Process (block, false);
        ASSERT_TRUE (std::all_of (block.mono->samples, block.mono->samples + kBlock, [] (float s) { return s == 0.0f; }));
    }
    // A block that waited for a worker with nothing to do would have waited out its limit.
    EXPECT_EQ (ReadLog (*f.host.api).find ("did not finish"), std::string::npos) << "no model: nothing to wait for";

    f.module->LoadFile (WriteModelFile ("identity.nam", IdentityModel()));
    ASSERT_TRUE (f.module->IsModelLoaded());
    // Two blocks in live rules back to back (the second finds no result: an underflow), then
    // the worker catches up and both results wait.
    f.host.engine->GetTransport().offline.store (0);
    const auto underflowsBefore = f.module->GetPendingUnderflows();
    NamFixture::FillMono (block, 0, [] (int n) { return Sine (n); });
    f.Process (block, false);
    NamFixture::FillMono (block, 1, [] (int n) { return Sine (n); });
    f.Process (block, false);
    ASSERT_TRUE (tonvexa::test::WaitUntil ([&f] { return f.module->audioQueue->GetNumReady() == 0; }));
    // A result is queued after its input was taken: every result the two blocks did not take
    // (two channels each) waits in the queue.
    const int taken = 2 - (int) (f.module->GetPendingUnderflows() - underflowsBefore);
    ASSERT_TRUE (tonvexa::test::WaitUntil (
        [&f, taken] { return f.module->audioQueue->GetNumReadyResult() >= 2 * kBlock * (2 - taken); }));

    f.host.engine->GetTransport().offline.store (1);
    std::vector<float> out;
    for (int k = 2; k < 40; ++k)
    {
        NamFixture::FillMono (block, k, [] (int n) { return Sine (n); });
        f.Process (block, false);
        out.insert (out.end(), block.mono->samples, block.mono->samples + kBlock);
    }
    // Once the gate has opened: the input of the block before.
    for (int n = 10 * kBlock; n < (int) out.size(); ++n)
        ASSERT_NEAR (out[(size_t) n], Sine (n + 2 * kBlock - kBlock), 1e-4f) << n;
    EXPECT_EQ (ReadLog (*f.host.api).find ("did not finish"), std::string::npos);
}

TEST (NAMModule, StereoChannelsRunTheirOwnUnits)
{
    NamFixture f;
    f.Make();
    f.Start();
    f.module->LoadFile (WriteModelFile ("identity.nam", IdentityModel()));
    DedoridAudioBlock block;
    std::vector<float> left, right;
    for (int k = 0; k < 30; ++k)
    {
        block.sampleCount = kBlock;
        auto* stereo = block.MakeStereo();
        for (int i = 0; i < kBlock; ++i)
        {
            stereo->left[i] = Sine (k * kBlock + i, 441.0);
            stereo->right[i] = Sine (k * kBlock + i, 1003.0, 48000.0, 0.25f);
        }
        f.Process (block, k > 0);
        left.insert (left.end(), stereo->left, stereo->left + kBlock);
        right.insert (right.end(), stereo->right, stereo->right + kBlock);
    }
    EXPECT_EQ (f.module->audioQueue->layoutTag.load(), 2);
    for (int n = 10 * kBlock; n < 30 * kBlock; ++n)
    {
        ASSERT_NEAR (left[(size_t) n], Sine (n - kBlock, 441.0), 1e-4f) << n;
        ASSERT_NEAR (right[(size_t) n], Sine (n - kBlock, 1003.0, 48000.0, 0.25f), 1e-4f) << n;
    }
}

TEST (NAMModule, EightChannelAndDeepBlocksAreMixedToMonoAndExchanged)
{
    NamFixture f;
    f.Make();
    f.Start();
    f.module->LoadFile (WriteModelFile ("identity.nam", IdentityModel()));
    DedoridAudioBlock block;
    for (int k = 0; k < 20; ++k)
    {
        block.sampleCount = kBlock;
        auto* data = block.MakeEightChannel();
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < kBlock; ++i)
                EightChannelSamples (*data, c)[i] = 0.05f * Sine (k * kBlock + i) * (float) (c + 1);
        f.Process (block, k > 0);
        ASSERT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Mono);
        if (k < 10)
            continue;
        for (int i = 0; i < kBlock; ++i)
            ASSERT_NEAR (block.mono->samples[i], 0.05f * 36.0f * Sine ((k - 1) * kBlock + i), 1e-4f);
    }
    EXPECT_EQ (f.module->GetPendingUnderflows(), 1u) << "only the first block";

    // A deep block keeps its format: its mono mix is processed where it lies.
    DedoridAudioBlock deep;
    const int context = 0;
    for (int k = 20; k < 24; ++k)
    {
        NamFixture::FillMono (deep, k, [] (int n) { return Sine (n); });
        ASSERT_NE (deep.GetDeepBuffer (&context), nullptr);
        f.Process (deep);
        EXPECT_EQ (deep.format, (std::uint32_t) DedoridAudioBlock::Deep);
    }
    EXPECT_EQ (f.module->GetPendingUnderflows(), 1u);
    EXPECT_NEAR (deep.deep->audio.samples[5], Sine (22 * kBlock + 5), 1e-4f);
}

TEST (NAMModule, AFullInputRingTakesBothChannelsOrNeither)
{
    NamFixture f;
    f.Make();
    // Not started: nothing drains the ring. Fill it to 200 places below full.
    const std::vector<float> filler (8191 - 200, 0.0f);
    ASSERT_TRUE (f.module->audioQueue->Write (filler.data(), (int) filler.size()));
    f.Publish();
    DedoridAudioBlock block;
    NamFixture::FillMono (block, 0, [] (int n) { return Sine (n); });
    f.Process (block, false);
    EXPECT_EQ (f.module->audioQueue->GetFreeSpace(), 200) << "room for one copy only: neither goes in";
}

// --- models while running -------------------------------------------------------------------------

TEST (NAMModule, ANewModelTakesOverAtTheNextBlockWithTheCurrentToneStack)
{
    NamFixture f;
    f.Make();
    f.Start();
    f.module->toneStackSelector.Set (2); // TWEED
    f.module->LoadFile (WriteModelFile ("one.nam", LinearModel ({ 1.0f })));
    const auto first = f.module->ShareHolder();
    RunMono (f, 6, [] (int n) { return Sine (n); });
    EXPECT_EQ (f.module->GetAppliedChoice(), 2);
    ASSERT_NE (first->toneStacks[0], nullptr);
    // The last block went to the worker unawaited: it returns first, so the new model below is
    // met by no block before the test looks at it (a worker still busy with that block on a
    // loaded machine would build the new model's stacks at once).
    ASSERT_TRUE (f.WaitForWorker());

    f.module->LoadFile (WriteModelFile ("two.nam", LinearModel ({ 2.0f })));
    const auto second = f.module->ShareHolder();
    ASSERT_NE (second.get(), first.get());
    EXPECT_EQ (second->toneStacks[0], nullptr) << "built without stacks";
    EXPECT_TRUE (f.module->GetRetiredCount() == 1) << "the old holder waits";
    RunMono (f, 3, [] (int n) { return Sine (n); });
    ASSERT_NE (second->toneStacks[0], nullptr) << "the worker built the current choice's stacks";
    EXPECT_NE (dynamic_cast<ToneStack*> (second->toneStacks[1]), nullptr);
    EXPECT_EQ (f.module->GetAppliedChoice(), 2);

    // The old holder is freed by the message thread, once nobody else holds it.
    const std::weak_ptr<NAMPimpl> old = first;
    const_cast<std::shared_ptr<NAMPimpl>&> (first).reset();
    f.module->ServiceMessageThread();
    EXPECT_TRUE (old.expired());
    EXPECT_EQ (f.module->GetRetiredCount(), 0);
}

TEST (NAMModule, AModelThatDoesNotLoadLeavesThePlayingOneAndItsPath)
{
    NamFixture f;
    f.Make();
    f.Start();
    const auto good = WriteModelFile ("good.nam", LinearModel ({ 0.5f }));
    f.module->LoadFile (good);
    const auto holder = f.module->ShareHolder();
    testing::internal::CaptureStderr();
    f.module->LoadFile (WriteModelFile ("bad.nam", "{ not json"));
    const auto lines = testing::internal::GetCapturedStderr();
    const auto first = lines.find ("Error reading file: ");
    EXPECT_NE (first, std::string::npos);
    EXPECT_EQ (lines.find ("Error reading file: ", first + 1), std::string::npos) << "logged once, not per channel: " << lines;
    EXPECT_EQ (f.module->ShareHolder(), holder);
    EXPECT_EQ (f.module->GetModelPath(), good);
    EXPECT_NE (ReadLog (*f.host.api).find ("could not be loaded"), std::string::npos);
}

TEST (NAMModule, LoadFileBeforePreparationOrWithoutAPathDoesNothing)
{
    NamFixture f;
    f.Make();
    f.module->LoadFile (WriteModelFile ("early.nam", IdentityModel()));
    EXPECT_EQ (f.module->ShareHolder(), nullptr);
    EXPECT_EQ (f.module->GetModelPath(), "");
    f.Start();
    f.module->LoadFile ("");
    EXPECT_EQ (f.module->ShareHolder(), nullptr);
}

// A patch loaded before the host prepared (the harness's command line, a host that restores
// its state first): the model is built when the rate arrives, and again for a new rate.
TEST (NAMModule, AModelChosenBeforeTheRateIsKnownIsBuiltWhenItArrives)
{
    NamFixture f;
    f.Make (WriteModelFile ("before-rate.nam", IdentityModel()));
    EXPECT_FALSE (f.module->IsModelLoaded());
    EXPECT_EQ (f.module->ShareHolder(), nullptr);
    f.Start (44100);
    EXPECT_TRUE (f.module->IsModelLoaded());
    const auto first = f.module->ShareHolder();
    ASSERT_NE (first, nullptr);
    f.module->Prepare (0, 44100, 128);
    EXPECT_EQ (f.module->ShareHolder(), first) << "the same rate keeps the built model";
    f.module->Prepare (0, 96000, 128);
    EXPECT_NE (f.module->ShareHolder(), first) << "a new rate builds it again";
}

TEST (NAMModule, ThePanelsToneValuesReachTheStacksThroughTheWorker)
{
    NamFixture f;
    f.Make();
    f.Start();
    f.module->toneStackSelector.Set (3);
    f.module->LoadFile (WriteModelFile ("one.nam", IdentityModel()));
    RunMono (f, 3, [] (int n) { return Sine (n); });
    const auto holder = f.module->ShareHolder();
    auto* stack = dynamic_cast<ToneStack*> (holder->toneStacks[0]);
    ASSERT_NE (stack, nullptr);
    f.module->KnobDragged (NAMModule::kBass, 0.9f);
    EXPECT_NEAR (stack->CurrentBass(), 0.5f, 1e-3f) << "not from the panel's thread";
    f.SetLive (NAMModule::kBass, 0.9f);
    RunMono (f, 2, [] (int n) { return Sine (n); });
    EXPECT_NEAR (stack->CurrentBass(), 0.9f, 1e-3f) << "set at once at the worker's next block";

    f.module->KnobDragged (NAMModule::kInput, 0.75f);
    EXPECT_EQ (holder->units[0].processor->GetInputLevel(), 10.0f);
    EXPECT_EQ (holder->units[1].processor->GetInputLevel(), 10.0f);
}

// Preset 0 through the module: the circuit's analog response at three frequencies.
TEST (NAMModule, TweedThroughTheModuleFollowsTheCircuit)
{
    for (const double frequency : { 100.0, 1000.0, 3000.0 })
    {
        NamFixture f;
        f.Make();
        f.Start();
        f.module->toneStackSelector.Set (2);
        f.module->LoadFile (WriteModelFile ("identity.nam", IdentityModel()));
        const auto out = RunMono (f, 200, [frequency] (int n) { return Sine (n, frequency, 48000.0, 0.1f); });
        float peak = 0.0f;
        for (size_t n = out.size() / 2; n < out.size(); ++n)
            peak = std::max (peak, std::abs (out[n]));

        const auto& k = tone_stack::kPresets[0];
        const double analog = tonvexa::test::AnalogToneStackGain (k, 0.5, 0.5, 0.5, frequency);
        const double expected = 0.1 * analog * 6.0 * k.level;
        EXPECT_NEAR (20.0 * std::log10 (peak / expected), 0.0, 0.2) << frequency << " Hz";
    }
}

// --- settings --------------------------------------------------------------------------------------

std::string SavedText (NAMModule& module, FileTree* files = nullptr)
{
    ByteBuffer out;
    EXPECT_TRUE (module.SaveWithFiles (out, files, false));
    std::string text = out.ToString();
    text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
    return text;
}

TEST (NAMModuleSettings, LinesInOrderAndAReloadRestoresThem)
{
    NamFixture f;
    const auto path = WriteModelFile ("amp.nam", IdentityModel());
    f.Make (path);
    f.SetStored (NAMModule::kInput, 0.75f);
    f.SetStored (NAMModule::kNoiseGate, 0.25f);
    f.SetStored (NAMModule::kTreble, 0.1f);
    f.module->toneStackSelector.Set (0);
    const auto text = SavedText (*f.module);
    EXPECT_EQ (text, "file : \"" + path + "\"\nenable : 0.00\ninput : 0.75\nnoisegate : 0.25\noutput : 0.50\n"
                                          "tonestack : EQ DISABLED\nbass : 0.50\nmid : 0.50\ntreble : 0.10\n");

    NamFixture g;
    g.Make ({}, "{\n" + text + "}\n");
    EXPECT_EQ (g.module->GetModelPath(), path);
    EXPECT_EQ (g.module->toneStackSelector.Get(), 0);
    EXPECT_FLOAT_EQ (g.host.Stored()[NamFixture::kSlot][NAMModule::kInput].Evaluate (0.0f), 0.75f);
    EXPECT_FLOAT_EQ (g.host.Stored()[NamFixture::kSlot][NAMModule::kTreble].Evaluate (0.0f), 0.1f);
    EXPECT_EQ (SavedText (*g.module), text);
}

TEST (NAMModuleSettings, EveryToneStackLabelRoundTripsAndUnknownOnesAreIgnored)
{
    for (int choice = 0; choice < tone_stack::kChoiceCount; ++choice)
    {
        NamFixture f;
        f.Make ({}, std::string ("{\ntonestack : ") + tone_stack::ChoiceLabel (choice) + "\n}\n");
        EXPECT_EQ (f.module->toneStackSelector.Get(), choice) << tone_stack::ChoiceLabel (choice);
    }
    NamFixture g;
    g.Make ({}, "{\ntonestack : tweed\nunknown : 3\n}\n");
    EXPECT_EQ (g.module->toneStackSelector.Get(), 1) << "no exact match: unchanged";
}

TEST (NAMModuleSettings, EqDisabledBuildsNoStack)
{
    NamFixture f;
    f.Make ({}, "{\ntonestack : EQ DISABLED\n}\n");
    f.Start();
    f.module->LoadFile (WriteModelFile ("identity.nam", IdentityModel()));
    RunMono (f, 4, [] (int n) { return Sine (n); });
    const auto holder = f.module->ShareHolder();
    EXPECT_EQ (holder->toneStacks[0], nullptr);
    EXPECT_EQ (holder->toneStacks[1], nullptr);
    EXPECT_EQ (f.module->GetAppliedChoice(), 0);
}

// A valid model file of at least `size` bytes (spaces pad the JSON).
std::string PaddedModel (const std::string& name, size_t size)
{
    auto text = IdentityModel();
    text.resize (std::max (size, text.size()), ' ');
    return WriteModelFile (name, text);
}

TEST (NAMModuleSettings, OnlyModelsThatLoadedAndFitTheLimitAreEmbedded)
{
    struct Case
    {
        const char* name;
        size_t size;
        bool valid;
        bool embedded;
    };
    const Case cases[] = {
        { "small.nam", 200, true, true },
        { "limit.nam", 10000000, true, true },
        { "large.nam", 10000001, true, false },
        { "broken.nam", 200, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = c.valid ? PaddedModel (c.name, c.size) : WriteModelFile (c.name, std::string (c.size, 'x'));
        NamFixture f;
        f.host.engine->Prepare (48000);
        f.Make (path);
        EXPECT_EQ (f.module->IsModelLoaded(), c.valid);
        auto tree = newArchiveFileTree();
        const auto text = SavedText (*f.module, tree.get());
        const auto reference = "file : \"" + (c.embedded ? std::string (c.name) : path) + "\"\n";
        EXPECT_EQ (text.rfind (reference, 0), 0u) << text.substr (0, 200);
        EXPECT_EQ (tree->Exists (c.name), c.embedded);
    }
}

TEST (NAMModuleSettings, AnEmbeddedModelComesBackFromThePatchArchive)
{
    NamFixture f;
    f.host.engine->Prepare (48000);
    f.Make (PaddedModel ("travel.nam", 300));
    auto tree = newArchiveFileTree();
    const auto text = SavedText (*f.module, tree.get());

    NamFixture g;
    g.host.engine->Prepare (48000);
    g.Make ({}, "{\n" + text + "}\n", tree.get());
    EXPECT_NE (g.module->GetModelPath().find ("travel.nam"), std::string::npos);
    EXPECT_TRUE (g.module->IsModelLoaded());
}

// --- bookmarks -------------------------------------------------------------------------------------

std::string WriteBookmark (const std::string& name, const std::string& model)
{
    std::vector<char> packed (ZSTD_compressBound (model.size()));
    const size_t size = ZSTD_compress (packed.data(), packed.size(), model.data(), model.size(), 3);
    EXPECT_FALSE (ZSTD_isError (size));
    const auto file = tonvexa::test::dataFolder().getChildFile ("bookmarks").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (packed.data(), size);
    return file.getFullPathName().toStdString();
}

TEST (NAMModuleBookmarks, UnpackedIntoTempReusedWhenEqualNumberedOnAClash)
{
    const auto temp = tonvexa::test::dataFolder().getChildFile ("Temp");
    temp.getChildFile ("Lead.nam.nam").deleteFile();
    temp.getChildFile ("Lead.nam (2).nam").deleteFile();
    const auto bookmark = WriteBookmark ("Lead.nam.bookmark", LinearModel ({ 2.0f }));

    NamFixture f;
    f.Make();
    f.Start();
    f.module->LoadFile (bookmark);
    ASSERT_TRUE (f.module->IsModelLoaded());
    EXPECT_EQ (f.module->ShareHolder()->modelFile, temp.getChildFile ("Lead.nam.nam").getFullPathName().toStdString());
    EXPECT_EQ (f.module->GetModelPath(), bookmark);
    EXPECT_NEAR (RunMono (f, 20, [] (int) { return 0.25f; }).back(), 0.5f, 1e-3f);

    // The same bytes again: the copy is reused, no numbered one appears.
    f.module->LoadFile (bookmark);
    EXPECT_FALSE (temp.getChildFile ("Lead.nam (2).nam").exists());

    // Another model under the same bookmark name: the first copy keeps its bytes.
    const auto other = WriteBookmark ("Lead.nam.bookmark", LinearModel ({ 3.0f }));
    f.module->LoadFile (other);
    EXPECT_EQ (f.module->ShareHolder()->modelFile,
               temp.getChildFile ("Lead.nam (2).nam").getFullPathName().toStdString());
    EXPECT_TRUE (temp.getChildFile ("Lead.nam.nam").loadFileAsString().contains ("[ 2 ]"));

    // A bookmark is referenced, never embedded.
    auto tree = newArchiveFileTree();
    EXPECT_EQ (SavedText (*f.module, tree.get()).rfind ("file : \"" + other + "\"\n", 0), 0u);
}

// --- factory ---------------------------------------------------------------------------------------

TEST (NAMModuleFactory, TheCatalogueRowAndTheNamRoute)
{
    tonvexa::test::HostApiFixture host;
    LoadData data;
    juce::String error;
    juce::PluginDescription d;
    d.fileOrIdentifier = "Neural Amp";
    std::unique_ptr<VSTHostProcessor> plain (CreateVST (*host.api, *host.engine, d, data, 7, error));
    ASSERT_NE (plain, nullptr) << error;
    auto* threaded = dynamic_cast<ThreadedModuleHostProcessor*> (plain.get());
    ASSERT_NE (threaded, nullptr);
    auto* module = dynamic_cast<NAMModule*> (threaded->GetModule());
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (module->GetModelPath(), "");

    const auto path = WriteModelFile ("routed.nam", IdentityModel());
    d.fileOrIdentifier = juce::String ("Nam:") + path;
    std::unique_ptr<VSTHostProcessor> routed (CreateVST (*host.api, *host.engine, d, data, 8, error));
    if (std::unique_ptr<WindowsResourceLocation> (host.api->CreateResourceLocation ("neuralampmodels", 0)) == nullptr)
        GTEST_SKIP() << "no resource location for neural amp models here";
    ASSERT_NE (routed, nullptr) << error;
    EXPECT_EQ (routed->GetName(), "Neural Amp");
    auto* routedModule = dynamic_cast<NAMModule*> (dynamic_cast<ModuleHostProcessor*> (routed.get())->GetModule());
    ASSERT_NE (routedModule, nullptr);
    EXPECT_EQ (routedModule->GetModelPath(), path);

    d.fileOrIdentifier = "Nam:/nonexistent/none.nam";
    EXPECT_EQ (std::unique_ptr<VSTHostProcessor> (CreateVST (*host.api, *host.engine, d, data, 9, error)), nullptr);
}

// --- cost and threads ------------------------------------------------------------------------------

TEST (NAMModule, TheAudioPathAllocatesFreesAndWaitsForNothingThroughUnderflowsAndASwap)
{
    NamFixture f;
    f.Make();
    f.Start();
    DedoridAudioBlock block;
    NamFixture::FillMono (block, 0, [] (int n) { return Sine (n); });
    const std::string models[] = { WriteModelFile ("a.nam", LinearModel ({ 1.0f })),
                                   WriteModelFile ("b.nam", LinearModel ({ 0.5f })) };
    // Models are loaded by a thread of their own (its allocations are not this thread's).
    std::atomic<int> request { -1 }, served { -1 };
    std::thread loader ([&] {
        for (int done = 0; done < 2;)
            if (const int r = request.load(); r > served.load())
            {
                f.module->LoadFile (models[r]);
                served.store (r);
                ++done;
            }
    });
    tonvexa::counting::Counts counts;
    {
        // As on the host's audio thread; the test's own waits for the loader and the worker are
        // left out of the count.
        const RealtimeThreadScope realtime;
        tonvexa::counting::ThreadCounter counter;
        for (int k = 0; k < 100; ++k)
        {
            counter.Pause();
            if (k == 10 || k == 60)
            {
                request.store (k == 10 ? 0 : 1);
                ASSERT_TRUE (WaitUntil ([&] { return served.load() == request.load(); }));
            }
            const bool resultDue = k > 10 && k != 60;
            EXPECT_TRUE (! resultDue || f.WaitForWorker()) << "block " << k;
            counter.Resume();
            f.Process (block, false);
        }
        counts = counter.Read();
    }
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0) << "replaced models are freed on the message thread";
    EXPECT_EQ (counts.waits, 0);
    loader.join();
    // Blocks 0 to 9 ran before any model was published, so each underflowed; block 10 may find
    // block 9 processed by the model that came meanwhile.
    EXPECT_GE (f.module->GetPendingUnderflows(), 10u);
}

TEST (NAMModule, TheWorkersBlockStepAllocatesFreesAndWaitsForNothing)
{
    NamFixture f;
    f.Make();
    f.Publish();
    f.processor->PrepareToRun (48000, 128);
    f.processor->Release(); // no worker: this thread plays its part
    ASSERT_TRUE (WaitUntil ([&] { return ! f.processor->isThreadRunning(); }));
    f.module->toneStackSelector.Set (1);
    f.module->LoadFile (WriteModelFile ("net.nam", LinearModel (std::vector<float> (64, 0.01f))));
    MonoBuffer buffer;
    auto step = [&] {
        for (int channel = 0; channel < 2; ++channel)
        {
            buffer.sampleCount = kBlock;
            std::fill (std::begin (buffer.samples), std::end (buffer.samples), 0.1f);
            f.module->ProcessWorkerBlock (channel, &buffer);
        }
    };
    step(); // takes the holder and builds its tone stacks
    f.module->toneStackSelector.Set (5);
    tonvexa::test::AllocationCounter counter;
    for (int k = 0; k < 100; ++k)
    {
        if (k == 50)
            f.module->toneStackSelector.Set (1);
        step();
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
}

// Run under ThreadSanitizer (-DTONVEXA_TSAN=ON): models replaced by a loader thread while the
// audio thread exchanges blocks and the message thread sweeps. A constant through two gain
// models: every output lies between silence and the larger model's output (each new holder's
// gate opens over a few milliseconds).
TEST (NAMModuleThreads, ModelsReloadWhileBlocksRun)
{
    NamFixture f;
    f.Make();
    f.SetStored (NAMModule::kNoiseGate, 0.0f); // gate at -100 dB
    f.Start();
    f.module->toneStackSelector.Set (0);
    const auto once = WriteModelFile ("once.nam", LinearModel ({ 1.0f }));
    const auto twice = WriteModelFile ("twice.nam", LinearModel ({ 2.0f }));
    f.module->LoadFile (once);
    std::atomic<bool> done { false };
    std::atomic<int> loads { 0 };
    std::thread loader ([&] {
        while (! done.load())
        {
            f.module->LoadFile (loads.load() % 2 == 0 ? twice : once);
            loads.fetch_add (1);
        }
    });
    DedoridAudioBlock block;
    float lowest = 0.0f, highest = 0.0f;
    for (int k = 0; k < 300; ++k)
    {
        NamFixture::FillMono (block, k, [] (int) { return 0.25f; });
        f.Process (block, k > 0);
        f.module->ServiceMessageThread();
        for (int i = 0; i < kBlock; ++i)
        {
            lowest = std::min (lowest, block.mono->samples[i]);
            highest = std::max (highest, block.mono->samples[i]);
        }
    }
    done.store (true);
    loader.join();
    EXPECT_GT (loads.load(), 2);
    EXPECT_GE (lowest, 0.0f);
    EXPECT_LE (highest, 0.5f + 1e-4f);
    EXPECT_GT (highest, 0.25f) << "the doubling model played";
}
} // namespace nam_module_tests
