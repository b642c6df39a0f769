// "Pitch Shifter" made by the factory, and its dormant twin on the string stretcher built
// directly: shifted sines, formats, settings, knob faces, the panel's draw list, and the
// allocation-free audio paths.

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/pitch/BungeeModule.h"
#include "modules/audio/pitch/BungeeShifter.h"
#include "modules/audio/pitch/MonoStretcher.h"
#include "modules/audio/pitch/MonoStretcherModule.h"
#include "modules/audio/pitch/PitchKnob.h"
#include "modules/audio/pitch/PitchShifterSlot.h"
#include "patch/ByteBuffer.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"
#include "tests/PitchTestSignals.h"
#include "tests/PluckedString.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace pitch_shifter_module_tests
{
using namespace tonvexa::test::pitch;
using tonvexa::test::HostApiFixture;

// Indexes the slot's row in the stored and live parameter tables, and comes back as the slot of
// the parameter highlight in the panel test.
constexpr int kSlot = 7;

// Call Make first: until then processor is empty and module is null, and SetKnob, Run, Save and
// Host all act on what Make builds. One fixture holds one module, so tests that loop over cases
// build a new fixture per case and no smoothed shift or buffered audio carries over.
struct PitchFixture
{
    // Members are destroyed in reverse order, so the processor goes before the settings tree and
    // the host objects it was created with. Keep host and settings declared above processor.
    HostApiFixture host;
    // Owns the parsed settings tree. LoadData only carries a raw pointer to it and is gone when
    // Make returns, so the tree is held here for the life of the fixture.
    std::unique_ptr<PatchNode> settings;
    std::unique_ptr<VSTHostProcessor> processor;
    // A borrowed pointer to the module inside processor; it is valid only as long as processor is.
    BungeeModule* module = nullptr;
    DedoridFrame frame;
    DedoridAudioBlock block { 128 };

    // "Pitch Shifter" from the factory, with the settings text when given.
    BungeeModule& Make (const std::string& settingsText = {})
    {
        LoadData data;
        // With no text, data.settings stays as LoadData sets it, and the parameter comes up at its
        // default of 0.5.
        if (! settingsText.empty())
        {
            settings = tonvexa::test::ParseBlockText ("{ " + settingsText + " }");
            data.settings = settings.get();
        }
        juce::PluginDescription d;
        d.name = "Pitch Shifter";
        d.fileOrIdentifier = "Pitch Shifter";
        juce::String error;
        processor.reset (CreateVST (*host.api, *host.engine, d, data, kSlot, error));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns a reference.
        EXPECT_NE (processor, nullptr) << error;
        module = dynamic_cast<BungeeModule*> (Host().GetModule());
        EXPECT_NE (module, nullptr);
        // The audio path reads the live table while loading fills the stored one. Without this
        // copy the first processed block would not see the loaded knob value.
        host.Live()[kSlot][1] = host.Stored()[kSlot][1]; // what the player publishes
        return *module;
    }

    // The reference cast throws std::bad_cast when the factory returned another kind of processor,
    // so a wrong type fails at once.
    ModuleHostProcessor& Host() { return dynamic_cast<ModuleHostProcessor&> (*processor); }

    // Writes both tables: the stored value feeds the knob face and the saved text, the live one
    // feeds the audio. Setting only one would let the picture and the sound disagree.
    void SetKnob (float value)
    {
        host.Stored()[kSlot][1].StoreValue (value);
        host.Live()[kSlot][1].StoreValue (value);
    }

    // A mono signal through the module in 128-sample blocks; the output.
    std::vector<float> Run (const std::vector<float>& input)
    {
        // Samples past the last whole block stay zero. An input of 300 samples has 256 processed
        // and 44 left silent, so callers pass multiples of 128.
        std::vector<float> output (input.size(), 0.0f);
        for (size_t at = 0; at + 128 <= input.size(); at += 128)
        {
            // Count and format are set again on each pass because the block is reused and
            // ProcessAudio may change its format, as it does when stereo comes out mono.
            block.sampleCount = 128;
            block.format = DedoridAudioBlock::Mono;
            auto* mono = block.MakeMono();
            mono->sampleCount = 128;
            std::copy_n (input.data() + at, 128, mono->samples);
            module->ProcessAudio (&block, &frame);
            std::copy_n (block.mono->samples, 128, output.data() + at);
        }
        return output;
    }

    std::string Save()
    {
        ByteBuffer out;
        EXPECT_TRUE (module->Save (out));
        std::string text = out.ToString();
        // Zero bytes are stripped so that the result can be compared with plain text literals.
        text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
        return text;
    }
};

TEST (PitchShifterModule, TheFactoryMakesItWithItsKnobAtTheMiddle)
{
    PitchFixture f;
    f.Make();
    EXPECT_EQ (f.processor->GetName(), "Pitch Shifter");
    EXPECT_EQ (f.module->pluginKind, 2);
    EXPECT_FLOAT_EQ (f.host.Stored()[kSlot][1].Evaluate (0.0f), 0.5f);
    // The same setting number is expected on the parameter highlight in the panel test.
    EXPECT_EQ (f.module->hostApi->GetSlotSetting (kSlot, 1), 3);
    EXPECT_EQ (f.Save(), "pitch : 0.50\n");
}

// The shift in semitones is 24 * knob - 12, so knob 1 gives +12 and doubles the frequency, and
// knob 0 gives -12 and halves it. The middle knob at 44100 checks that the sample rate alone moves
// nothing.
TEST (PitchShifterModule, TheKnobMovesASineByAnOctaveEitherWay)
{
    struct Case
    {
        float knob;
        double rate;
        double factor;
    };
    for (const Case& c : { Case { 1.0f, 48000.0, 2.0 }, Case { 0.0f, 48000.0, 0.5 }, Case { 0.5f, 44100.0, 1.0 },
                           Case { 1.0f, 44100.0, 2.0 } })
    {
        SCOPED_TRACE (testing::Message() << "knob " << c.knob << " at " << c.rate);
        PitchFixture f;
        f.Make();
        f.SetKnob (c.knob);
        f.Host().PrepareToRun ((int) c.rate, 128);
        // 600 blocks give the smoothing time to settle: the gap shrinks by 0.95 per block, and 12
        // * 0.95^600 is far below the 1e-3 tolerance.
        const auto output = f.Run (Sine (261.0, c.rate, 128 * 600));
        EXPECT_NEAR (f.module->GetSmoothedShift(), 24.0f * c.knob - 12.0f, 1e-3f);
        const double expected = 261.0 * c.factor;
        // Only the last 32768 of the 76800 samples are measured, which leaves out the glide at the
        // start. One percent is well inside a semitone, which is about six percent.
        EXPECT_NEAR (DominantFrequency (output, output.size() - 32768, c.rate), expected, 0.01 * expected);
    }
}

TEST (PitchShifterModule, TheSmoothingClosesFivePercentOfTheGapPerBlock)
{
    PitchFixture f;
    f.Make();
    f.Host().PrepareToRun (48000, 128);
    f.Run (Sine (261.0, 48000.0, 128 * 10));
    // The middle knob maps to exactly 0 semitones, so the smoothed value has no gap to close and
    // an exact comparison holds.
    EXPECT_EQ (f.module->GetSmoothedShift(), 0.0f);
    f.SetKnob (1.0f);
    float expected = 0.0f;
    const auto sine = Sine (261.0, 48000.0, 128);
    for (int k = 0; k < 20; ++k)
    {
        f.Run (sine);
        // The target is 12 semitones, so the values run 0.6, 1.17 and so on to about 7.7 after 20
        // blocks. The sum is made in double and rounded to float once per block; the comparison is
        // exact, so the module's arithmetic has to round in the same way.
        expected = (float) (0.95 * (double) expected + 0.05 * 12.0);
        ASSERT_EQ (f.module->GetSmoothedShift(), expected) << k;
    }
    // A new rate restarts from silence; the smoothed shift stays.
    f.module->Prepare (0, 44100, 128);
    EXPECT_EQ (f.module->GetSmoothedShift(), expected);
    const auto output = f.Run (sine);
    // The sine played before the rate change would still be heard here if Prepare kept the
    // buffered audio. The new input does not reach the output within this first block.
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float x) { return x == 0.0f; }));
}

// Blocks of 128 samples are summed to mono and shifted, whatever their format. Blocks of 256
// samples are left as they came, in format and in content.
TEST (PitchShifterModule, FormatsComeOutMonoAndLongBlocksPass)
{
    struct Case
    {
        const char* label;
        int format;
        int count;
        bool shifted;
    };
    const Case cases[] = {
        { "mono", DedoridAudioBlock::Mono, 128, true },
        { "stereo", DedoridAudioBlock::Stereo, 128, true },
        { "eight channels", DedoridAudioBlock::EightChannel, 128, true },
        { "stereo of 256 samples", DedoridAudioBlock::Stereo, 256, false },
        { "mono of 256 samples", DedoridAudioBlock::Mono, 256, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        PitchFixture f;
        f.Make();
        f.Host().PrepareToRun (48000, 128);
        const auto a = Sine (300.0, 48000.0, 128 * 300, 0.2f);
        std::vector<float> out;
        for (size_t at = 0; at + (size_t) c.count <= a.size(); at += (size_t) c.count)
        {
            DedoridAudioBlock& b = f.block;
            b.sampleCount = c.count;
            if (c.format == DedoridAudioBlock::Mono)
            {
                b.format = DedoridAudioBlock::Mono;
                auto* m = b.MakeMono();
                m->sampleCount = c.count;
                std::copy_n (a.data() + at, c.count, m->samples);
            }
            else if (c.format == DedoridAudioBlock::Stereo)
            {
                b.format = DedoridAudioBlock::Stereo;
                auto* s = b.MakeStereo();
                s->sampleCount = c.count;
                for (int i = 0; i < c.count; ++i)
                {
                    s->left[i] = a[at + (size_t) i];
                    // The right channel is louder than the left so that the sum, 2.5 times the
                    // source, differs from an average, from twice the left channel and from either
                    // channel alone.
                    s->right[i] = 1.5f * a[at + (size_t) i];
                }
            }
            else
            {
                // MakeEightChannel has to switch the block over by itself; this branch does not
                // set the format afterwards.
                b.format = DedoridAudioBlock::Mono; // start from another format each block
                auto* d = b.MakeEightChannel();
                for (int ch = 0; ch < 8; ++ch)
                    std::copy_n (a.data() + at, c.count, EightChannelSamples (*d, ch));
            }
            f.module->ProcessAudio (&b, &f.frame);
            if (! c.shifted)
            {
                ASSERT_EQ (b.format, (std::uint32_t) c.format);
                const float* samples = c.format == DedoridAudioBlock::Stereo ? b.stereo->left : b.mono->samples;
                // Index 200 lies beyond the first 128 samples, so this also catches a module that
                // handles just the first part of a long block.
                ASSERT_EQ (samples[200], a[at + 200]);
                continue;
            }
            ASSERT_EQ (b.format, (std::uint32_t) DedoridAudioBlock::Mono);
            out.insert (out.end(), b.mono->samples, b.mono->samples + 128);
        }
        if (! c.shifted)
            continue;
        // The sum of the channels, delayed: at the middle knob its level and its frequency.
        const double sum = c.format == DedoridAudioBlock::Mono ? 1.0 : (c.format == DedoridAudioBlock::Stereo ? 2.5 : 8.0);
        // The level of a steady sine does not depend on its phase, so the same window can be
        // compared without knowing the delay. The 0.3 tolerance still separates the cases: losing
        // the right channel would give 1 / 2.5 = 0.4.
        EXPECT_NEAR (Rms (out, 8192, 16384) / (sum * Rms (a, 8192, 16384)), 1.0, 0.3);
        EXPECT_NEAR (DominantFrequency (out, 4096, 48000.0), 300.0, 3.0);
    }
}

// Each case goes through loading and saving. The saved number has two decimals, so "0" comes back
// as "0.00", and a missing key saves the default 0.50.
TEST (PitchShifterModule, SettingsLoadAndSaveAgain)
{
    struct Case
    {
        const char* label;
        const char* text;
        float value;
        const char* saved;
    };
    const Case cases[] = {
        { "none", "", 0.5f, "pitch : 0.50\n" },
        { "a value", "pitch : 0.75", 0.75f, "pitch : 0.75\n" },
        { "the lowest", "pitch : 0", 0.0f, "pitch : 0.00\n" },
        { "other keys are ignored", "speed : 0.2\npitch : 0.25", 0.25f, "pitch : 0.25\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        PitchFixture f;
        f.Make (c.text);
        EXPECT_FLOAT_EQ (f.host.Stored()[kSlot][1].Evaluate (0.0f), c.value);
        EXPECT_EQ (f.Save(), c.saved);
    }
    // A cable to another module's parameter is kept as a cable.
    PitchFixture f;
    f.Make ("pitch : Cable { host : 3\n parameter : 2 }");
    // The link must survive as a link and not be reduced to its current value, or saving would
    // lose the connection.
    EXPECT_EQ (f.host.Stored()[kSlot][1].type, (std::uint32_t) ModulationNode::Link);
    const std::string saved = f.Save();
    // Searched piece by piece, so the layout between the keys is left open.
    EXPECT_NE (saved.find ("pitch : Cable"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("host : 3"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("parameter : 2"), std::string::npos) << saved;
}

// The texts a texture's colour layer draws, in order, read back through the stream decoder.
std::vector<std::string> TextsOf (const SecretTexture& texture)
{
    std::vector<std::string> texts;
    for (const auto& record : tonvexa::test::DecodeList (texture.layers[0]))
        for (const auto& arg : record.args)
            if (arg.type == tonvexa::test::DrawArg::Type::text)
                texts.push_back (arg.text);
    return texts;
}

// The face shows 24 * value - 12 rounded to a whole number: 0.52 gives 0.48 and reads "0", while
// 0.5625 gives 1.5 and reads "2".
TEST (PitchShifterModule, KnobFacesShowTheSemitones)
{
    struct Case
    {
        float value;
        const char* text;
    };
    for (const Case& c : { Case { 1.0f, "12" }, Case { 0.0f, "-12" }, Case { 0.5f, "0" }, Case { 0.75f, "6" },
                           Case { 0.52f, "0" }, Case { 0.5625f, "2" } })
    {
        SCOPED_TRACE (c.text);
        PitchFixture f;
        f.Make();
        f.SetKnob (c.value);
        SecretTexture knob, expected;
        f.module->DrawKnob (1, &knob, true);
        // A reference face is drawn straight through the texture, and the module's draw list has
        // to match it byte for byte.
        expected.Knob (c.value, true, ModuleStyle(), "PITCH", c.text, 25);
        EXPECT_TRUE (knob.FindText ("PITCH"));
        EXPECT_TRUE (knob.FindText (c.text));
        // The length must be asserted first, since std::equal takes its range from the first list
        // and would read past the end of a shorter second one.
        ASSERT_EQ (knob.layers[0].Length(), expected.layers[0].Length());
        EXPECT_TRUE (std::equal (knob.layers[0].Data(), knob.layers[0].Data() + knob.layers[0].Length(),
                                 expected.layers[0].Data()));
        EXPECT_EQ (TextsOf (knob), (std::vector<std::string> { "PITCH", c.text }));
    }
    PitchFixture f;
    f.Make();
    // Only the stored entry becomes a link, which is enough because the face is drawn from the
    // stored table. A linked knob shows its label on a button and no number.
    f.host.Stored()[kSlot][1].Init (ModulationNode::Link);
    SecretTexture linked, expected;
    f.module->DrawKnob (1, &linked, false);
    expected.LedButton (false, ModuleStyle(), "PITCH");
    EXPECT_TRUE (linked.FindText ("PITCH"));
    EXPECT_FALSE (linked.FindText ("0"));
    EXPECT_EQ (linked.layers[0].Length(), expected.layers[0].Length());
    EXPECT_EQ (TextsOf (linked), (std::vector<std::string> { "PITCH" }));
}

TEST (PitchShifterModule, ThePanelPlacesTheKnobWithItsValueAndHighlight)
{
    PitchFixture f;
    f.Make();
    f.SetKnob (0.75f);
    tonvexa::test::TestRenderLoop loop;
    loop.mode = 1;
    const Sprite panel = Sprite::FromSize (200, 300);
    f.Host().Render (panel, panel, MouseState {}, tonvexa::test::NoKeys(), loop);
    auto* api = dynamic_cast<SecretModuleAPI*> (f.module->hostApi);
    ASSERT_NE (api, nullptr);
    const Sprite* knob = nullptr;
    // The knob is recognised by its texture pointer, so the test does not depend on the order in
    // which the panel adds its sprites.
    for (const auto& sprite : api->GetSprites())
        if (sprite.texture != nullptr && sprite.texture == f.module->knobTextures[1])
            knob = &sprite;
    ASSERT_NE (knob, nullptr);
    // (0, 0.25, 1, 0.28) of 200 x 300 is 200 x 84 at y 75; fitted square: 84 x 84, centred.
    EXPECT_FLOAT_EQ (knob->y, 75.0f);
    EXPECT_FLOAT_EQ (knob->h, 84.0f);
    EXPECT_FLOAT_EQ (knob->w, 84.0f);
    // Centring the 84-wide square in 200 leaves (200 - 84) / 2 = 58 on the left.
    EXPECT_FLOAT_EQ (knob->x, 58.0f);
    EXPECT_FLOAT_EQ (knob->depth, 0.75f);
    bool highlighted = false;
    for (const auto& spot : api->GetParameterSpots())
        if (spot.parameter == 1)
        {
            highlighted = true;
            EXPECT_EQ (spot.slot, kSlot);
            EXPECT_EQ (spot.setting, 3);
            EXPECT_FLOAT_EQ (spot.sprite.y, 75.0f);
            // The highlight covers the whole 200 x 84 rectangle, not the fitted square that the
            // knob is drawn in.
            EXPECT_FLOAT_EQ (spot.sprite.w, 200.0f);
            EXPECT_FLOAT_EQ (spot.sprite.h, 84.0f);
        }
    EXPECT_TRUE (highlighted);
}

// --- The string stretcher as a module -------------------------------------------------------------

struct StretcherModuleFixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, kSlot };
    LoadData data;
    MonoStretcherModule module { slotApi, data };
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;

    std::vector<float> Run (const std::vector<float>& input)
    {
        std::vector<float> output (input.size(), 0.0f);
        for (size_t at = 0; at + 128 <= input.size(); at += 128)
        {
            block.sampleCount = 128;
            block.format = DedoridAudioBlock::Mono;
            auto* mono = block.MakeMono();
            mono->sampleCount = 128;
            std::copy_n (input.data() + at, 128, mono->samples);
            module.ProcessAudio (&block, &frame);
            std::copy_n (block.mono->samples, 128, output.data() + at);
        }
        return output;
    }
};

// With no shift the stretcher is a pure delay: the output is compared exactly, so any resampling
// or crossfade at 0 semitones would fail here.
TEST (MonoStretcherModule, TheMiddleKnobDelaysBy99Samples)
{
    StretcherModuleFixture f;
    // The module was constructed with its default in the stored table; the audio reads the live
    // one.
    f.Live()[kSlot][1] = f.Stored()[kSlot][1];
    f.module.Prepare (0, 48000, 128);
    const auto input = Sine (220.0, 48000.0, 128 * 20);
    const auto output = f.Run (input);
    for (size_t i = 0; i < 99; ++i)
        ASSERT_EQ (output[i], 0.0f);
    for (size_t i = 99; i < output.size(); ++i)
        ASSERT_EQ (output[i], input[i - 99]);
}

TEST (MonoStretcherModule, AShiftFollowsTheLowestSoundingNote)
{
    StretcherModuleFixture f;
    const float knob = 17.0f / 24.0f; // about +5 semitones
    f.Live()[kSlot][1].StoreValue (knob);
    f.module.Prepare (0, 44100, 128);
    // With no voices sounding the guide falls back to 127.
    EXPECT_EQ (MonoStretcherModule::GuideNoteOf (&f.frame), 127.0f);
    f.frame.voiceCount = 2;
    f.frame.voices[0].Start (1, 57, 57.2f, 100.0f, 0.5f, 0, 2);
    // The lower note is put in the second voice, so taking the first voice would fail. The
    // fractional 45.1 also tells the sounding pitch from the whole note number 45.
    f.frame.voices[1].Start (2, 45, 45.1f, 100.0f, 0.5f, 0, 1);
    EXPECT_FLOAT_EQ (MonoStretcherModule::GuideNoteOf (&f.frame), 45.1f);

    // The same tone through a stretcher guided by 45.1 comes out the same, sample for sample.
    const auto tone = HarmonicTone (110.0, 44100.0, 128 * 200);
    const auto output = f.Run (tone);
    MonoStretcher reference;
    reference.Prepare (0, 44100.0);
    auto expected = tone;
    for (size_t at = 0; at < expected.size(); at += 128)
        reference.Process (expected.data() + at, 128, 45.1f, pitch_knob::SemitonesOf (knob));
    EXPECT_EQ (output, expected);
    // Five semitones up from 110 Hz is about 146.8 Hz.
    EXPECT_NEAR (DominantFrequency (output, 4096, 44100.0), 110.0 * std::pow (2.0, 5.0 / 12.0), 1.5);
}

// --- Allocation ----------------------------------------------------------------------------------

TEST (PitchShifterAllocation, AudioPathsAllocateNothingAcrossARateChange)
{
    PitchShifterSlot slot;
    MonoStretcher strings[6];
    PitchFixture f;
    f.Make();
    // Knob 0.8 asks for 7.2 semitones. After the 50 warm-up blocks roughly half a semitone is
    // still to go, so the counted part includes a moving shift.
    f.SetKnob (0.8f);
    f.Host().PrepareToRun (48000, 128);
    const auto plucks = tonvexa::test::RenderPluckedStrings ({ { 0.0, 45.0, 2.0, 0.8f }, { 0.5, 52.0, 2.0, 0.6f } },
                                                             48000.0, 3.0);
    MonoBuffer mono;
    float channels[6][128];
    // Up, down, both octave limits and no shift at all, so that different paths of the stretcher
    // run under the counter.
    const float shifts[6] = { 7.0f, -5.0f, 12.0f, -12.0f, 3.0f, 0.0f };
    auto run = [&] (int blocks, int firstBlock) {
        for (int k = 0; k < blocks; ++k)
        {
            // The modulo keeps the read position within the first 1000 blocks of the rendered
            // strings.
            const float* x = plucks.data() + 128 * ((firstBlock + k) % 1000);
            mono.sampleCount = 128;
            std::copy_n (x, 128, mono.samples);
            slot.Process (mono, 0.0f, 7.0f);
            for (int s = 0; s < 6; ++s)
            {
                // Each stretcher works in place, so it gets its own fresh copy of the input.
                std::copy_n (x, 128, channels[s]);
                strings[s].Process (channels[s], 128, s % 2 == 0 ? 45.0f : 0.0f, shifts[s]);
            }
            f.block.sampleCount = 128;
            // Stereo input makes the module sum the channels and switch the block to mono, and
            // MakeStereo switches it back on the next pass, all under the counter.
            f.block.format = DedoridAudioBlock::Stereo;
            auto* st = f.block.MakeStereo();
            st->sampleCount = 128;
            std::copy_n (x, 128, st->left);
            std::copy_n (x, 128, st->right);
            f.module->ProcessAudio (&f.block, &f.frame);
        }
    };
    slot.Prepare (0, 48000.0);
    for (auto& s : strings)
        s.Prepare (40, 48000.0);
    run (50, 0); // warm-up: the block's buffers are made
    {
        // Counts from its construction on, so everything that may allocate, such as preparing at
        // the first rate, has to come before this line.
        tonvexa::test::AllocationCounter counter;
        run (100, 50);
        // Preparing again is part of the counted stretch: a rate change has to manage with the
        // memory already held.
        slot.Prepare (0, 44100.0);
        for (auto& s : strings)
            s.Prepare (40, 44100.0);
        f.module->Prepare (0, 44100, 128);
        run (100, 150);
        // Read while the counter is still in scope, after the last block at the new rate.
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
        EXPECT_EQ (counter.waits(), 0u);
    }
}
} // namespace pitch_shifter_module_tests
