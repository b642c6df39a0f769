// The "Tonvexa 3.1" tracker module: construction, its knobs, panel layout and tracking-model
// selector, and ProcessAudio over every block format.
#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/ChainLayout.h"
#include "patch/PatchParser.h"
#include "recognition/STFT.h"
#include "recognition/Tonvexa31Module.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/Texture.h"
#include "tests/CommandProbe.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa31_module_tests
{
using tonvexa::test::HostApiFixture;

// Each module here is built in this slot, and the hover calls use the same number, so a hovered
// knob index reaches the module under test.
constexpr int kTrackerSlot = 1;

// Members are built in order after the base, so the host api exists before slotApi wraps it, and
// slotApi before the module that takes it. Destruction runs the other way, so the module goes
// while both are still alive. Keep this order when adding members.
struct ModuleFixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, kTrackerSlot };
    std::unique_ptr<Tonvexa31Module> module;

    explicit ModuleFixture (float gate = 0.14f)
    {
        // The gate must be set before the module is built, because the construction test expects
        // gateThreshold to hold the host's value with no later call to pass it on.
        api->SetInputGate (gate);
        module = std::make_unique<Tonvexa31Module> (slotApi, Tonvexa31Module::kLowestFrequency);
    }
};

// A block as the engine makes it: every buffer exists from the start, none holds samples yet.
std::unique_ptr<DedoridAudioBlock> EngineBlock (int count = 128)
{
    auto block = std::make_unique<DedoridAudioBlock> (count);
    block->MakeEightChannel();
    block->MakeStereo();
    block->mono = new MonoBuffer();
    // Making a buffer also changes the format (a block given only MakeStereo reads Stereo), so
    // None has to be set after the Make calls.
    block->format = DedoridAudioBlock::None;
    block->sampleCount = count;
    return block;
}

TEST (Tonvexa31Module, ConstructionReportsAGuitarTrackerWithItsHelpTexts)
{
    // A gate of 0.4 differs from the fixture's usual 0.14, so the threshold check below shows that
    // the value came from the host.
    ModuleFixture f (0.4f);
    auto& m = *f.module;
    EXPECT_EQ (m.pluginKind, 6);
    EXPECT_EQ (f.api->GetInstrumentKind(), 10);
    EXPECT_FLOAT_EQ (m.gateThreshold.load(), 0.4f);
    EXPECT_EQ (m.lowestFrequency, 77.78174591064453);
    EXPECT_EQ (m.stft, nullptr); // set up by Prepare

    // Knob 2 is the input gain and knob 6 the gate, the same indices that KnobTexts draws.
    f.api->SetHover (kTrackerSlot, 2);
    EXPECT_EQ (f.api->GetHintText(), "Before boosting the input gain, make sure your audio interface gain is set for a "
                                     "clean and dynamic input.");
    f.api->SetHover (kTrackerSlot, 6);
    EXPECT_EQ (f.api->GetHintText(),
               "Notes will trigger when the indicator is above the gate. Set low for low latency and high responsiveness");

    ASSERT_NE (m.modelLabel, nullptr);
    EXPECT_TRUE (m.modelLabel->FindText ("TRACKING MODEL"));
    ASSERT_NE (m.displayTextureB, nullptr);
    ASSERT_NE (m.displayTextureC, nullptr);
    EXPECT_FALSE (m.displayTextureB->IsEmpty());
    EXPECT_FALSE (m.displayTextureC->IsEmpty());
    ASSERT_NE (m.display.texture, nullptr);
    EXPECT_FALSE (m.display.texture->IsEmpty()); // the guitar icon

    PanelLayout layout;
    m.GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 2.0f);
    EXPECT_EQ (layout.KindByte(), 255);
    EXPECT_EQ (layout.flags, 0u);
    const ColourRGBA grey = GreyColour (0.5f);
    // The mask keeps the low 24 bits, red in the highest of the three bytes and blue in the
    // lowest; the top byte takes no part in this comparison.
    EXPECT_EQ (layout.colourWord & 0xFFFFFFu, (std::uint32_t) (grey.r << 16 | grey.g << 8 | grey.b));
}

TEST (Tonvexa31Module, KeepsNoSettings)
{
    ModuleFixture f;
    ByteBuffer out;
    EXPECT_FALSE (f.module->Save (out));
    EXPECT_EQ (out.used, 0);
    auto settings = std::make_unique<PatchNode>();
    // The text offers a gate of 0.9, so the last check can tell a refused Load, which leaves the
    // host at the fixture's 0.14, from one that applied it.
    const std::string text = "{ model : Tv20 gate : 0.9 }";
    PatchParser parser (text.data(), (int32_t) text.size());
    parser.ParseBlock (*settings);
    LoadData data;
    // LoadData gets a plain pointer here, while the unique_ptr above keeps the node alive through
    // the Load call.
    data.settings = settings.get();
    EXPECT_FALSE (f.module->Load (data));
    EXPECT_FLOAT_EQ (f.api->GetInputGate(), 0.14f);
}

TEST (Tonvexa31Module, KnobTexts)
{
    struct Case
    {
        int index;
        float value;
        const char* caption;
        const char* text;
        int form;
    };
    // The gain rows fit twenty times the value, rounded to the nearest dB: 0.024 gives 0.48 and
    // reads 0dB, 0.026 gives 0.52 and reads 1dB. Knob 0 has no caption of its own but is still
    // handled, with a question mark.
    const Case cases[] = {
        { 2, 0.5f, "INPUT GAIN", "10dB", 21 }, { 2, 0.024f, "INPUT GAIN", "0dB", 21 },
        { 2, 0.026f, "INPUT GAIN", "1dB", 21 }, { 2, 1.0f, "INPUT GAIN", "20dB", 21 },
        { 6, 0.3f, "GATE", "", 101 },          { 0, 0.0f, "?", "", 0 },
    };
    for (const auto& c : cases)
    {
        ModuleFixture f;
        f.module->SetParameterValue (c.index, c.value);
        std::string caption, text;
        // Starting at -1 makes the expected form 0 of the last row something the call must have
        // written.
        int form = -1;
        // The second argument is knob 2's value whichever knob is asked for, so in the gate row
        // the 0.3 just set does not reach this call.
        ASSERT_TRUE (TrackerKnobText (c.index, f.module->GetParameterValue (2, false), caption, text, form));
        EXPECT_EQ (caption, c.caption);
        EXPECT_EQ (text, c.text) << c.value;
        EXPECT_EQ (form, c.form);
        Texture* texture = f.module->knobTextures[c.index];
        ASSERT_NE (texture, nullptr);
        // Clearing first means that FindText can only find what this DrawKnob call wrote, not text
        // from an earlier drawing.
        texture->Clear();
        f.module->DrawKnob (c.index, texture, false);
        EXPECT_TRUE (texture->FindText (c.caption)) << c.caption;
    }
    // Other knobs keep the module default: the value as a percentage.
    ModuleFixture f;
    f.module->SetParameterValue (3, 0.5f);
    Texture* texture = f.module->knobTextures[3];
    texture->Clear();
    f.module->DrawKnob (3, texture, false);
    EXPECT_TRUE (texture->FindText ("50"));
    std::string caption, text;
    int form = 0;
    // False marks a knob without a tracker text, unlike knob 0, which returns true with its
    // placeholder caption.
    EXPECT_FALSE (TrackerKnobText (3, 0.0f, caption, text, form));
}

TEST (Tonvexa31Module, SelectorOffersTheMainTrackersModelsAndStaysOnFlash)
{
    ModuleFixture f;
    auto& selector = f.module->polyphonySelector;
    EXPECT_EQ (selector.GetCount(), 4);
    const char* labels[] = { "Monophonic", "No Bends", "Expressive", "Flash" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (selector.GetItemText (i), labels[i]);
    // An index just past either end gives a dash instead of reading outside the list.
    EXPECT_EQ (selector.GetItemText (4), "-");
    EXPECT_EQ (selector.GetItemText (-1), "-");
    EXPECT_EQ (selector.Get(), 3);
    // The replacement is a module name with a settings block, and its model key is not the label
    // shown: "No Bends" asks for Tv20 and "Expressive" for Tv30. Entry 3 is this module itself, so
    // it has no replacement.
    EXPECT_EQ (Tonvexa31Module::PolyphonySelector::ReplacementFor (0), "Tonvexa 3 { model : Monophonic }");
    EXPECT_EQ (Tonvexa31Module::PolyphonySelector::ReplacementFor (1), "Tonvexa 3 { model : Tv20 }");
    EXPECT_EQ (Tonvexa31Module::PolyphonySelector::ReplacementFor (2), "Tonvexa 3 { model : Tv30 }");
    EXPECT_EQ (Tonvexa31Module::PolyphonySelector::ReplacementFor (3), "");
}

TEST (Tonvexa31Module, ChoosingAnotherModelQueuesTheTrackersReplacement)
{
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0,
                                                          juce::String());
    controller->stopTimer();
    auto& api = controller->GetModuleAPI();
    auto* player = controller->GetPlayer();
    ASSERT_NE (player, nullptr);
    ChainLayout root;
    root.SetChild (0, 42); // the tracker leads the layout
    player->SetChainLayout (root);
    // This wraps the controller's own api, not a fixture's, so that the selector's commands land
    // in the queue read below.
    SecretModuleAPI slotApi { api, kTrackerSlot };
    Tonvexa31Module module (slotApi, Tonvexa31Module::kLowestFrequency);

    auto queued = [&controller] { return tonvexa::test::TakeQueued (controller->GetCommandQueue()); };
    // Throws away whatever construction queued, so that the counts below cover the selector alone.
    queued();
    // Raised by hand so that the two outcomes can be told apart: choosing the current model leaves
    // it set, choosing another clears it.
    module.polyphonySelector.initialised.store (1);
    module.polyphonySelector.Set (3); // "Flash" is this tracker
    EXPECT_TRUE (queued().empty());
    EXPECT_TRUE (module.polyphonySelector.initialised.load());

    // The flag is not raised again between rounds, so the second and third choices also show that
    // Set queues its command while the flag is already clear.
    for (int i = 0; i < 3; ++i)
    {
        module.polyphonySelector.Set (i);
        EXPECT_FALSE (module.polyphonySelector.initialised.load());
        auto commands = queued();
        ASSERT_EQ (commands.size(), 1u) << i;
        auto* load = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (commands[0].get());
        ASSERT_NE (load, nullptr);
        EXPECT_EQ (load->moduleName, juce::String (Tonvexa31Module::PolyphonySelector::ReplacementFor (i)));
        EXPECT_TRUE (load->target.IsValid());
    }
    controller.reset();
}

// --- ProcessAudio ----------------------------------------------------------------------------------

TEST (Tonvexa31Module, PrepareSetsTheCoreUpForTheRate)
{
    ModuleFixture f;
    f.module->Prepare (1, 48000, 128);
    ASSERT_NE (f.module->stft, nullptr);
    // The frame covers about 25.7 ms at either rate: 1134 samples at 44100 Hz scale to 1134 *
    // 48000 / 44100 = 1234.3, hence 1234. The second Prepare on the same module must resize it.
    EXPECT_EQ (f.module->stft->GetFrameLength(), 1234u);
    EXPECT_EQ (f.module->sampleRate, 48000.0);
    f.module->Prepare (1, 44100, 128);
    EXPECT_EQ (f.module->stft->GetFrameLength(), 1134u);
}

TEST (Tonvexa31Module, BlocksAreMixedIntoTheirMonoBufferAndBecomeMono)
{
    ModuleFixture f;
    f.module->Prepare (1, 44100, 128);
    struct Case
    {
        const char* name;
        std::uint32_t format;
        float expected; // the mono sample every input sample gives
    };
    // Each source gives a different result, so reading the wrong buffer shows. The eight channels
    // hold 0.01 to 0.08, which add up to 0.36.
    const Case cases[] = {
        { "mono", DedoridAudioBlock::Mono, 0.25f },
        { "stereo: left + right, not their mean", DedoridAudioBlock::Stereo, 0.25f + 0.125f },
        { "eight channels summed", DedoridAudioBlock::EightChannel, 0.36f },
        { "no audio: the buffer as it was", DedoridAudioBlock::None, 0.5f },
    };
    for (const auto& c : cases)
    {
        auto block = EngineBlock();
        // The old 0.5 must be overwritten, not added to: a stereo mix on top of it would give
        // 0.875 instead of 0.375. Only the None case keeps it.
        std::fill (std::begin (block->mono->samples), std::end (block->mono->samples), 0.5f);
        std::fill (std::begin (block->stereo->left), std::end (block->stereo->left), 0.25f);
        std::fill (std::begin (block->stereo->right), std::end (block->stereo->right), 0.125f);
        block->stereo->sampleCount = 128;
        for (int ch = 0; ch < 8; ++ch)
            std::fill_n (EightChannelSamples (*block->eightChannel, ch), 128, 0.01f * (float) (ch + 1));
        if (c.format == DedoridAudioBlock::Mono)
            std::fill (std::begin (block->mono->samples), std::end (block->mono->samples), 0.25f);
        block->format = c.format;

        DedoridFrame* frame = f.module->ProcessAudio (block.get(), nullptr);
        EXPECT_EQ (frame, &f.module->outputFrame) << c.name;
        EXPECT_EQ (block->format, (std::uint32_t) DedoridAudioBlock::Mono) << c.name;
        // The mono buffer's count was not set above, so ProcessAudio has to fill it in, even for a
        // block without audio.
        EXPECT_EQ (block->mono->sampleCount, 128) << c.name;
        // The first and last samples together catch a mix that stops short of the block; the
        // tolerance allows for float rounding in the sums.
        EXPECT_NEAR (block->mono->samples[0], c.expected, 1e-6f) << c.name;
        EXPECT_NEAR (block->mono->samples[127], c.expected, 1e-6f) << c.name;
    }
}

TEST (Tonvexa31Module, ABlockWithoutAMonoBufferIsSilenceAndStaysAsItIs)
{
    ModuleFixture f;
    f.module->Prepare (1, 44100, 128);
    DedoridAudioBlock block (128);
    StereoBuffer* stereo = block.MakeStereo();
    std::fill (std::begin (stereo->left), std::end (stereo->left), 0.5f);
    // Counting starts once the module and buffers exist, so only the processing calls are
    // measured.
    tonvexa::test::AllocationCounter counter;
    DedoridFrame* frame = nullptr;
    // Twenty blocks are 2560 samples, more than the 1134 of a whole frame, so had the stereo input
    // been read, it would have filled the analysis by now.
    for (int b = 0; b < 20; ++b)
        frame = f.module->ProcessAudio (&block, nullptr);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (block.mono, nullptr);
    EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    ASSERT_NE (frame, nullptr);
    EXPECT_EQ (frame->voiceCount, 0);
    EXPECT_EQ (f.module->shortBandLevels[100], 0.0f);
}

TEST (Tonvexa31Module, ProcessAudioAllocatesNothingOnAPluckedNote)
{
    for (int rate : { 44100, 48000 })
    {
        ModuleFixture f;
        f.module->Prepare (1, rate, 128);
        // One pluck of note 52 at 0.05 s, held for 1.5 s. The 300 blocks read 38400 samples, at
        // most 0.87 s, so they stay inside both the 2 s of audio and the held note.
        const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, 52.0, 1.5, 0.5f } }, rate, 2.0);
        auto block = EngineBlock();
        int voices = 0;
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < 300; ++b)
        {
            // EngineBlock starts at None, which would leave the first block's samples out of the
            // format's account.
            block->format = DedoridAudioBlock::Mono;
            std::copy_n (audio.begin() + b * 128, 128, block->mono->samples);
            // The highest count over the run is kept, since the opening blocks come before the
            // pluck; expecting exactly 1 also rules out a second voice at any moment.
            voices = std::max (voices, f.module->ProcessAudio (block.get(), nullptr)->voiceCount);
        }
        EXPECT_EQ (counter.count(), 0u) << rate;
        EXPECT_EQ (voices, 1) << rate; // the note was tracked meanwhile
    }
}
} // namespace tonvexa31_module_tests
