/*
 * Checks the synth modules from their parts upwards: the filter that makes a complex analytic
 * signal from real input, the pool of per-note EQ renderers, the saw voice, then the whole
 * "Braskel" module and SawMOD. A script strikes, presses and releases notes in a frame, and the
 * fixtures fill a block, run the module on both and collect the output. The script is moved on
 * after a block has run, so changes made beforehand are heard in that block. Results are judged by
 * spectra, energies, pool counts and allocation counts.
 */
#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/FFT.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/synth/DeepSawModule.h"
#include "modules/synth/HilbertFilter.h"
#include "modules/synth/SawSynths.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/SynthFilterFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using tonvexa::test::AllocationCounter;
using tonvexa::test::SynthFilterFixture;

// --- analytic-signal filter ------------------------------------------------------------------

TEST (HilbertFilter, ScaleDirectTermAndImpulse)
{
    struct Case
    {
        double rate;
        double f;
    };
    // The scale is 20000 / rate with a ceiling of 0.46. 44100 gives 0.4535, while 43000 would give
    // 0.4651 and 22050 would give 0.907, so both are held at 0.46, below half the sample rate.
    for (const Case c : { Case { 44100.0, 20000.0 / 44100.0 }, Case { 48000.0, 20000.0 / 48000.0 }, Case { 43000.0, 0.46 },
                          Case { 22050.0, 0.46 } })
    {
        EXPECT_DOUBLE_EQ (HilbertFilter::Scale (c.rate), c.f) << c.rate;
        HilbertFilter h (c.rate, 1, 2.0);
        // The direct term is a fixed coefficient times gain times scale: at 48000 that is
        // 0.000524114 * 2 * 0.41667 = 0.00043676.
        EXPECT_NEAR (h.Direct(), 0.000524114425296 * 2.0 * c.f, 1e-15) << c.rate;

        // A fresh filter must answer zero with exactly zero. The call also leaves the state at
        // rest, which the impulse below needs.
        const auto silent = h.Process (0.0, 0);
        EXPECT_EQ (silent, std::complex<double> (0.0, 0.0)) << c.rate;

        // The first output of a unit impulse is the direct term plus the sum of the residues. This
        // holds only if the input enters the filter's state before the state is read; in the other
        // order just the direct term would appear.
        double re = h.Direct(), im = 0.0;
        for (const auto& r : h.Residues())
        {
            re += r.real();
            im += r.imag();
        }
        const auto first = h.Process (1.0, 0);
        EXPECT_NEAR (first.real(), re, 1e-15) << c.rate;
        EXPECT_NEAR (first.imag(), im, 1e-15) << c.rate;
        // The first residue is the prototype's times f times the gain.
        EXPECT_NEAR (h.Residues()[0].imag(), 0.00543499018201 * c.f * 2.0, 1e-15) << c.rate;
    }
}

TEST (HilbertFilter, UnitSineGivesUnitMagnitudeInQuadratureAcrossTheBand)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double hz : { 100.0, 440.0, 2000.0, 8000.0, 15000.0 })
        {
            HilbertFilter h (rate, 2, 2.0);
            double lowest = 10.0, highest = 0.0;
            const int n = (int) rate;
            for (int i = 0; i < n; ++i)
            {
                const double x = std::cos (2.0 * std::numbers::pi * hz * i / rate);
                const auto z = h.Process (x, 1);
                // The first half second is passed over so that the filter's start-up does not
                // enter the extremes.
                if (i < n / 2)
                    continue;
                // Re and im of a cosine's analytic signal are 90 degrees apart with equal
                // amplitude, so the magnitude stays flat through every cycle.
                lowest = std::min (lowest, std::abs (z));
                highest = std::max (highest, std::abs (z));
            }
            EXPECT_GT (lowest, 0.9) << rate << " " << hz;
            EXPECT_LT (highest, 1.1) << rate << " " << hz;
            // The level may be off by 10 percent, but the ripple is held tighter: a swing within
            // the cycle means that the two parts are unequal or not 90 degrees apart.
            EXPECT_LT (highest / lowest, 1.05) << rate << " " << hz;
        }
}

TEST (HilbertFilter, ChannelsAreIndependentAndSetupStartsAnew)
{
    // Only channel 0 is fed. A zero input afterwards exposes the state of a channel, since
    // whatever comes out must be left over from earlier samples.
    HilbertFilter h (44100.0, 2, 2.0);
    for (int i = 0; i < 50; ++i)
        h.Process (std::sin (i * 0.1), 0);
    EXPECT_EQ (h.Process (0.0, 1), std::complex<double> (0.0, 0.0)) << "channel 1 heard channel 0";
    EXPECT_NE (h.Process (0.0, 0), std::complex<double> (0.0, 0.0));
    // Setup has to rescale the coefficients and also clear the state. Without the clearing, what
    // channel 0 still holds would ring on at the new rate.
    h.Setup (48000.0);
    EXPECT_EQ (h.Process (0.0, 0), std::complex<double> (0.0, 0.0));
    EXPECT_NEAR (h.Direct(), 0.000524114425296 * 2.0 * 20000.0 / 48000.0, 1e-15);
}

// --- input-EQ renderer pool ------------------------------------------------------------------

namespace
{
// Feeds a fixed 1 kHz sine straight to the EQ pool of a PolySawMOD, without running the module's
// whole audio path. Pool() passes the same copy each time, so tests that call it repeatedly look
// at the renderers and not at the sound.
struct EQPoolFixture : SynthFilterFixture
{
    PolySawMOD* saw = nullptr;
    StereoBuffer copy;

    EQPoolFixture()
    {
        saw = &Make<PolySawMOD>();
        saw->Prepare (0, 44100, 128);
        copy.sampleCount = 128;
        for (int i = 0; i < 128; ++i)
            copy.left[i] = copy.right[i] = (float) std::sin (2.0 * std::numbers::pi * 1000.0 * i / 44100.0);
    }

    void Pool() { saw->ProcessEQPool (copy, script.frame); }
    int Count() const { return saw->EQRenderers().Count(); }
    const EQVoiceRenderer& Renderer (int i) const { return saw->EQRenderers().Active (i); }
};
} // namespace

TEST (EQRendererPool, CopiesOfOtherLengthsAreLeftAlone)
{
    EQPoolFixture f;
    f.script.Strike (1, 60, 100.0f);
    // A note is held, so the length of 64 is the only reason for the pool to stay empty and the
    // samples untouched.
    f.copy.sampleCount = 64;
    const StereoBuffer before = f.copy;
    f.Pool();
    EXPECT_EQ (f.Count(), 0);
    // Goes over 256 entries, past the 64 in use, so that a write beyond the declared length shows
    // as well.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (f.copy.left[i], before.left[i]) << i;
}

TEST (EQRendererPool, ReconcilesByNoteNumber)
{
    EQPoolFixture f;
    f.script.Strike (1, 60, 100.0f);
    f.Pool();
    ASSERT_EQ (f.Count(), 1);
    EXPECT_EQ (f.Renderer (0).ReleasedAt(), 0) << "made in this block, not seen, yet still held";
    EXPECT_LT (f.Renderer (0).Removal (0), 1.0) << "it processed the block";
    for (int b = 0; b < 5; ++b)
    {
        f.script.Next();
        f.Pool();
    }
    ASSERT_EQ (f.Count(), 1);
    EXPECT_EQ (f.Renderer (0).ReleasedAt(), 0);
    // Removal starts at 1 and falls while the note is held. This value after six blocks is the
    // mark that the restarted renderer has to lie above.
    const double heldRemoval = f.Renderer (0).Removal (3);

    // The same note number struck again under a new id restarts the renderer it had.
    const EQVoiceRenderer* first = &f.Renderer (0);
    // Release and strike fall between two Pool calls, so the pool goes straight from id 1 to id 2
    // on note 60 and must match by note number to find the renderer again.
    f.script.Release (1);
    f.script.Strike (2, 60, 100.0f);
    f.Pool();
    ASSERT_EQ (f.Count(), 1);
    EXPECT_EQ (&f.Renderer (0), first);
    EXPECT_EQ (f.Renderer (0).voice.nid, 2);
    EXPECT_GT (f.Renderer (0).Removal (3), heldRemoval) << "restarted from full removal";

    // Released, then a different note: the released renderer is reused, none is added.
    f.script.Release (2);
    f.script.Next();
    f.Pool();
    ASSERT_EQ (f.Count(), 1);
    // ReleasedAt tells the state: 0 while the note is held, above 0 once the pool has seen the
    // release.
    EXPECT_GT (f.Renderer (0).ReleasedAt(), 0);
    f.script.Strike (3, 64, 100.0f);
    f.Pool();
    ASSERT_EQ (f.Count(), 1);
    // Comparing addresses proves that the renderer object itself was taken over, which the
    // unchanged count alone would not.
    EXPECT_EQ (&f.Renderer (0), first);
    EXPECT_EQ (f.Renderer (0).voice.note, 64);
    EXPECT_EQ (f.Renderer (0).ReleasedAt(), 0);

    // A second note alongside gets a renderer of its own; once released, its removal returns
    // and the renderer finishes and leaves the pool.
    f.script.Next();
    f.script.Strike (4, 67, 100.0f);
    f.Pool();
    ASSERT_EQ (f.Count(), 2);
    EXPECT_EQ (f.Renderer (1).voice.note, 67);
    f.script.Release (4);
    int blocks = 0;
    // The limit of 2000 blocks, about 5.8 seconds at 44100, ends the loop should the renderer
    // never finish.
    while (f.Count() == 2 && blocks < 2000)
    {
        f.script.Next();
        f.Pool();
        ++blocks;
    }
    EXPECT_EQ (f.Count(), 1) << "after " << blocks << " blocks";
    EXPECT_EQ (f.Renderer (0).voice.note, 64);
}

TEST (EQRendererPool, EQModeAddsTheResidualToTheVoices)
{
    // The same note over a constant input and over silence: the outputs differ by the input
    // with the note's (here untuned) bands removed, on both sides.
    std::vector<float> left[2], right[2];
    // Run 0 has 0.25 on both sides, run 1 has silence. The note is the same in both, so
    // subtracting the outputs cancels the voice and leaves what the EQ let through.
    for (int k = 0; k < 2; ++k)
    {
        EQPoolFixture f;
        f.script.Strike (1, 60, 100.0f);
        for (int b = 0; b < 3; ++b)
        {
            auto& in = f.Stereo();
            for (int i = 0; i < 128; ++i)
                in.left[i] = in.right[i] = k == 0 ? 0.25f : 0.0f;
            f.Run();
            ASSERT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Stereo);
            left[k].insert (left[k].end(), f.block.stereo->left, f.block.stereo->left + 128);
            right[k].insert (right[k].end(), f.block.stereo->right, f.block.stereo->right + 128);
            f.script.Next();
        }
        ASSERT_EQ (f.saw->EQRenderers().Count(), 1);
        for (const auto& h : f.saw->EQRenderers().Active (0).voice.harmonics)
            EXPECT_EQ (h.amplitude, 0.0f) << "untuned bands synthesise nothing";
    }
    // The first half block is left out. The step of 37 shares no factor with 128, so the checks
    // fall on different positions within the blocks.
    for (size_t i = 64; i < left[0].size(); i += 37)
    {
        EXPECT_NEAR (left[0][i] - left[1][i], 0.25f, 0.03f) << i;
        EXPECT_NEAR (right[0][i] - right[1][i], 0.25f, 0.03f) << i;
    }
}

// --- saw voice ---------------------------------------------------------------------------------

TEST (SAWVoice, CutoffZeroPassesTheMixAndZeroSpreadKeepsEverySawOnTheNote)
{
    constexpr int kPeriod = 97; // no saw's wrap falls exactly on a sample
    struct Case
    {
        double spread;
        bool periodic;
    };
    for (const Case c : { Case { 0.0, true }, Case { 0.5, false } })
    {
        SAWVoice v;
        v.SetParameters (nullptr, 0.0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
        std::vector<float> x;
        double phase = 0.0;
        for (int i = 0; i < 40 * kPeriod; ++i)
        {
            float out[2] {};
            v.RenderSample (out, 1.0 / kPeriod, c.spread);
            // Keeps a reference phase in step with the voice's own. The step is the note's
            // frequency divided by 2^32, so 97 samples move it by just 2^-32 of a turn. It is
            // advanced before the comparison because the voice advances before it renders; one
            // step out of line would be a mismatch of phase.
            phase = phase + (1.0 / kPeriod) / 4294967296.0;
            phase -= std::floor (phase);
            ASSERT_NEAR (out[0], SAWVoice::SawMix (phase, c.spread), 1e-6) << i;
            ASSERT_EQ (out[0], out[1]);
            x.push_back (out[0]);
        }
        // Samples that differ from those a period later.
        int differing = 0;
        // Compares 39 * 97 = 3783 pairs one period apart. Spread 0 may show at most 2 that differ,
        // while spread 0.5 has to show more than 300.
        for (int i = 0; i + kPeriod < (int) x.size(); ++i)
            differing += std::abs (x[(size_t) i + kPeriod] - x[(size_t) i]) > 1e-3f ? 1 : 0;
        if (c.periodic)
            EXPECT_LE (differing, 2) << "seven saws at the note's period";
        else
            EXPECT_GT (differing, 300) << "spread saws drift against each other";
    }
}

// --- "Braskel" --------------------------------------------------------------------------------

namespace
{
// A harmonic tone: partial n at n × hz with level 0.3 / n.
float Tone (double hz, long sample, int partials = 6)
{
    double x = 0.0;
    for (int n = 1; n <= partials; ++n)
        x += 0.3 / n * std::sin (2.0 * std::numbers::pi * n * hz * (double) sample / 44100.0);
    return (float) x;
}

// Magnitude near hz (largest bin within one bin of it) of a Hann-windowed 4096-point
// transform of the last 4096 samples.
double Peak (const std::vector<float>& x, double hz)
{
    constexpr int N = 4096;
    // The transform is built on the first call and kept for later ones.
    static auto fft = PFFFT::Create (N);
    AlignedFloatArray in (N);
    // Needs at least 4096 samples, which is 32 blocks. With fewer, the unsigned subtraction would
    // wrap to a huge index.
    const size_t from = x.size() - N;
    for (int i = 0; i < N; ++i)
        in[(size_t) i] = x[from + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / N));
    std::vector<float> m (N / 2);
    fft->MagnitudeSpectrum (in.data, m.data(), N / 2);
    // 110 Hz lies at 110 * 4096 / 44100 = 10.2, so bins 9 to 11 are searched. The neighbours catch
    // a tone that falls between bins; hz must be high enough not to round to bin 0, which has no
    // left neighbour.
    const int bin = (int) std::lround (hz * N / 44100.0);
    return std::max ({ m[(size_t) bin - 1], m[(size_t) bin], m[(size_t) bin + 1] });
}

// Sum of squares over samples from up to but not including to. The end is clipped to the length,
// and an empty range gives 0, so a comparison with 0 means something only when that range was
// recorded.
double Energy (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        e += (double) x[i] * x[i];
    return e;
}

// Runs DeepSawModule block by block and gathers its eight output channels. The sample count goes
// on across blocks, so a source computed from it stays continuous in phase. MonoBlock and
// EightBlock only fill the input; both end in Finish, which runs the module and moves time on.
struct DeepFixture : SynthFilterFixture
{
    DeepSawModule* deep = nullptr;
    long sample = 0;
    std::vector<float> channels[8];
    std::vector<float> heard; // the mono input as it went in
    bool record = true;       // append the channels and the input (allocates)

    DeepFixture()
    {
        deep = &Make<DeepSawModule> (LoadData {});
        deep->Prepare (0, 44100, 128);
    }

    // One mono block of the generator, through the module; channels appended.
    template <class Source>
    DedoridFrame* MonoBlock (Source source)
    {
        auto& m = Mono();
        for (int i = 0; i < 128; ++i)
        {
            m.samples[i] = source (sample + i);
            if (record)
                heard.push_back (m.samples[i]);
        }
        return Finish();
    }

    // One eight-channel block, channel c from source(c, sample).
    template <class Source>
    DedoridFrame* EightBlock (Source source)
    {
        block.sampleCount = 128;
        auto* e = block.MakeEightChannel();
        e->synthesized = 0;
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < 128; ++i)
                EightChannelSamples (*e, c)[i] = source (c, sample + i);
        return Finish();
    }

    DedoridFrame* Finish()
    {
        DedoridFrame* out = Run();
        sample += 128;
        // Only an eight-channel result is collected. If the module leaves the block in another
        // format, the channel vectors do not grow.
        if (record && block.format == DedoridAudioBlock::EightChannel)
            for (int c = 0; c < 8; ++c)
            {
                const float* x = EightChannelSamples (*block.eightChannel, c);
                channels[c].insert (channels[c].end(), x, x + 128);
            }
        // Comes after the run, so that what a test struck, released or changed in the frame
        // applies to the block just processed.
        script.Next();
        return out;
    }
};
} // namespace

TEST (DeepSaw, FactoryRowMakesBraskelWithItsNamesAndCapabilities)
{
    tonvexa::test::HostApiFixture host;
    juce::PluginDescription d;
    d.name = d.fileOrIdentifier = "Braskel";
    juce::String error;
    LoadData data;
    constexpr int kSlot = 7;
    std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, kSlot, error));
    ASSERT_NE (processor, nullptr) << error;
    // The cast to a reference throws if the factory made another kind of processor, which ends the
    // test here rather than at a later access.
    auto& hostProcessor = dynamic_cast<ModuleHostProcessor&> (*processor);
    auto* m = dynamic_cast<DeepSawModule*> (hostProcessor.GetModule());
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (hostProcessor.GetName(), "Braskel");
    EXPECT_EQ (hostProcessor.GetPluginKind(), 2);
    EXPECT_EQ (m->pluginKind, 2);
    PanelLayout layout;
    EXPECT_EQ (m->GetPanelLayout (layout).width, 1.5f);
    EXPECT_EQ (layout.KindByte(), 255);
    // RequiresHex, ProcessesInput, WantsDeepAudio, ProducesAudio.
    EXPECT_EQ (hostProcessor.GetCapabilities(), (std::array<bool, 4> { true, true, true, false }));
    EXPECT_EQ (m->Capacity(), 100000);
    EXPECT_TRUE (m->FreeRange());

    struct Case
    {
        int index;
        float value;
        const char* hostName;
        const char* knobText;
    };
    // A value of -1, an empty host name or a null knob text leaves out that check for the row.
    // Knob texts are looked up only for indices below kKnobCount, as the textures are stored per
    // knob.
    const Case cases[] = {
        { 0, 1.0f, "", nullptr },
        { 2, 0.5f, "Guitar Transience", "ATTACK" },
        { 3, 0.5f, "Synth Pressure", "PRESSURE" },
        { 4, 0.7f, "Synth Brightness", "FILTER" },
        { 5, -1.0f, "", "GLIDE" },
        { 9, 0.5f, "", "GAIN" },
        { 10, 0.5f, "", nullptr },
        { 11, 0.5f, "First harmonic", "1" },
        { 12, 0.5f, "Second harmonic", "2" },
        { 13, 0.5f, "Third harmonic", "3" },
        { 14, 0.5f, "Fourth harmonic", "4" },
        { 15, 0.5f, "Fifth harmonic", "5" },
        { 16, 0.5f, "Sixth harmonic", "6" },
        { 17, 0.5f, "Seventh harmonic", "7" },
        { 18, 0.5f, "Highs", "H" },
    };
    host.api->GetStyle()->tooltips = 1;
    for (const auto& c : cases)
    {
        if (c.value >= 0.0f)
        {
            EXPECT_FLOAT_EQ (m->GetParameterValue (c.index, false), c.value) << c.index;
        }
        if (*c.hostName != 0)
        {
            host.api->SetHover (kSlot, c.index);
            EXPECT_EQ (host.api->GetHintText(), c.hostName) << c.index;
        }
        if (c.knobText != nullptr && c.index < DedoridModule::kKnobCount)
        {
            ASSERT_NE (m->knobTextures[c.index], nullptr);
            // Wiped first, so that text from an earlier drawing cannot satisfy the search.
            m->knobTextures[c.index]->Clear();
            m->DrawKnob (c.index, m->knobTextures[c.index], false);
            EXPECT_TRUE (m->knobTextures[c.index]->FindText (c.knobText)) << c.index;
        }
    }
    m->knobTextures[9]->Clear();
    m->DrawKnob (9, m->knobTextures[9], true); // the value text shows while hovered
    EXPECT_TRUE (m->knobTextures[9]->FindText ("0dB"));
    struct GainCase
    {
        float v;
        const char* text;
    };
    // The text is 20 * v - 10 rounded to whole decibels: 0.56 gives 1.2 and reads 1dB, 0.62 gives
    // 2.4 and reads 2dB. 0.47 gives -0.6 and must read -1dB, where cutting off the fraction would
    // read 0dB.
    for (const GainCase g : { GainCase { 0.0f, "-10dB" }, GainCase { 1.0f, "10dB" }, GainCase { 0.56f, "1dB" }, GainCase { 0.62f, "2dB" },
                              GainCase { 0.5f, "0dB" }, GainCase { 0.47f, "-1dB" } })
        EXPECT_EQ (DeepSawModule::GainText (g.v), g.text) << g.v;
    struct SettingCase
    {
        int index, value;
    };
    for (const SettingCase c : { SettingCase { 0, 7 }, SettingCase { 2, 6 }, SettingCase { 3, 6 }, SettingCase { 4, 6 },
                                 SettingCase { 5, 6 }, SettingCase { 10, 3 } })
        EXPECT_EQ (host.player->SlotSetting (kSlot, c.index), c.value) << c.index;
}

TEST (DeepSaw, BlockFormatsStringsAndTheResidualChannel)
{
    struct Case
    {
        const char* name;
        int count;     // block samples
        int string;    // the voice's string
        float transience;
        int sounding;  // the string channel expected to sound, −1 none
        bool residual; // channel 7 carries sound
    };
    // Channel 7 belongs to the residual, so strings -1 and 7 have no voice channel. A voice on
    // them sounds on none of channels 0 to 6 but still leaves a residual, while transience 0
    // silences the residual alone.
    const Case cases[] = {
        { "short block passes", 64, 2, 0.5f, -1, false },
        { "string 2", 128, 2, 0.5f, 2, true },
        { "string 6", 128, 6, 0.5f, 6, true },
        { "transience 0", 128, 2, 0.0f, 2, false },
        { "no string", 128, -1, 0.5f, -1, true },
        { "string 7", 128, 7, 0.5f, -1, true },
    };
    for (const auto& c : cases)
    {
        DeepFixture f;
        f.SetNode (DeepSplitterModule::kTransience, c.transience);
        f.script.Strike (1, 45, 100.0f, c.string);
        for (int b = 0; b < 20; ++b)
        {
            auto& m = f.Mono (c.count);
            for (int i = 0; i < c.count; ++i)
                m.samples[i] = Tone (110.0, f.sample + i);
            // A full copy taken before the run, so the short case can prove the buffer unchanged
            // over all 256 entries and not just the 64 in use.
            const MonoBuffer before = m;
            f.input = f.script.frame;
            DedoridFrame* out = f.deep->ProcessAudio (&f.block, &f.input);
            // The module hands back the very frame it was given, not a copy, and the voice in it
            // must come through.
            ASSERT_EQ (out, &f.input) << c.name;
            ASSERT_EQ (out->voiceCount, 1) << c.name;
            ASSERT_EQ (out->voices[0].nid, 1) << c.name;
            if (c.count != 128)
            {
                ASSERT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Mono) << c.name;
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (f.block.mono->samples[i], before.samples[i]) << c.name;
            }
            else
            {
                ASSERT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::EightChannel) << c.name;
                for (int ch = 0; ch < 8; ++ch)
                {
                    const float* x = EightChannelSamples (*f.block.eightChannel, ch);
                    f.channels[ch].insert (f.channels[ch].end(), x, x + 128);
                }
            }
            f.sample += 128;
            f.script.Next();
        }
        if (c.count != 128)
            continue;
        // Channels without a voice have to be exactly 0 over all 20 blocks; samples left from an
        // earlier block would show up here.
        for (int ch = 0; ch < 7; ++ch)
            if (ch == c.sounding)
                EXPECT_GT (Energy (f.channels[ch]), 1e-3) << c.name << " channel " << ch;
            else
                EXPECT_EQ (Energy (f.channels[ch]), 0.0) << c.name << " channel " << ch;
        if (c.residual)
            EXPECT_GT (Energy (f.channels[7]), 1e-3) << c.name;
        else
            EXPECT_EQ (Energy (f.channels[7]), 0.0) << c.name;
    }
}

TEST (DeepSaw, VoiceSoundsTheToneHarmonicsAndTheResidualLosesThem)
{
    DeepFixture f;
    f.script.Strike (1, 45, 100.0f, 0, 45.0f);
    // 400 blocks are 51200 samples, about 1.16 seconds. Peak looks at the last 4096 only, when the
    // voice has long passed its onset.
    for (int b = 0; b < 400; ++b)
        f.MonoBlock ([] (long s) { return Tone (110.0, s); });
    ASSERT_EQ (f.deep->RendererCount(), 1);
    for (int n = 1; n <= 4; ++n)
    {
        const double at = Peak (f.channels[0], n * 110.0);
        // Halfway between two harmonics, at 165 Hz for the first, the tone has no partial, so this
        // level serves as the floor.
        const double between = Peak (f.channels[0], (n + 0.5) * 110.0);
        EXPECT_GT (at, 4.0 * between) << "harmonic " << n;
        // Channel 7 is the negated residual (transience 0.5): the harmonics are taken out.
        EXPECT_LT (Peak (f.channels[7], n * 110.0), 0.5 * Peak (f.heard, n * 110.0)) << "harmonic " << n;
    }
}

TEST (DeepSaw, EachVoiceReadsItsStringWithHexInputAndTheMonoSignalOtherwise)
{
    // Two voices at the same pitch on strings 0 and 3; the tone only on string 0's channel.
    for (const bool hex : { true, false })
    {
        DeepFixture f;
        f.script.Strike (1, 45, 100.0f, 0, 45.0f);
        f.script.Strike (2, 45, 100.0f, 3, 45.0f);
        for (int b = 0; b < 40; ++b)
            if (hex)
                f.EightBlock ([] (int c, long s) { return c == 0 ? Tone (110.0, s) : 0.0f; });
            else
                f.MonoBlock ([] (long s) { return Tone (110.0, s); });
        // Energies are taken from block 20 on, which keeps the onset of the voices out of the
        // comparison.
        const double own = Energy (f.channels[0], 20 * 128);
        const double other = Energy (f.channels[3], 20 * 128);
        ASSERT_GT (own, 1e-4) << hex;
        if (hex)
            EXPECT_LT (other, 0.05 * own) << "string 3's channel was silent";
        else
            EXPECT_NEAR (other / own, 1.0, 0.5) << "both read the mono signal";
    }
}

TEST (DeepSaw, VoiceWithoutInputPitchRunsOnFromItsHeldHarmonicsAndFades)
{
    DeepFixture f;
    f.script.Strike (1, 45, 100.0f, 0, 45.0f);
    for (int b = 0; b < 40; ++b)
        f.MonoBlock ([] (long s) { return Tone (110.0, s); });
    // The tracker loses the pitch and the pressure halves; the input falls silent.
    auto* v = f.script.Find (1);
    v->inputPitch = 0.0f;
    f.script.Press (1, 50.0f);
    const size_t from = f.channels[0].size();
    for (int b = 0; b < 40; ++b)
    {
        // Set again before each block, so the module sees no pitch even though the script moves
        // the frame on in between.
        f.script.frame.voices[0].inputPitch = 0.0f;
        f.MonoBlock ([] (long) { return 0.0f; });
    }
    ASSERT_EQ (f.deep->RendererCount(), 1);
    EXPECT_GT (f.deep->Renderer (0).silentBlocks, 30);
    EXPECT_LT (f.deep->Renderer (0).pressureStep, 1.0);
    // Both windows are four blocks long, blocks 1 to 4 and 35 to 38 after the loss, so their
    // energies compare directly. Block 0 is left out as the transition.
    const double early = Energy (f.channels[0], from + 128, from + 5 * 128);
    const double late = Energy (f.channels[0], from + 35 * 128, from + 39 * 128);
    EXPECT_GT (early, 1e-6) << "held harmonics keep it sounding";
    EXPECT_LT (late, 0.5 * early) << "it fades with the pressure";
}

TEST (DeepSaw, ReleasedVoiceDecaysAndLeavesThePool)
{
    // Strings -1 and 7 have no voice channel, yet their renderers must run out like that of string
    // 1, or they would hold their places in the pool for good.
    for (const int string : { 1, -1, 7 })
    {
        DeepFixture f;
        f.script.Strike (1, 45, 100.0f, string, 45.0f);
        for (int b = 0; b < 20; ++b)
            f.MonoBlock ([] (long s) { return Tone (110.0, s); });
        ASSERT_EQ (f.deep->RendererCount(), 1) << string;
        f.script.Release (1);
        const size_t released = f.channels[1].size();
        int blocks = 0;
        while (f.deep->RendererCount() > 0 && blocks < 400)
        {
            // The tone goes on after the release, so a decay is the voice's own doing and not the
            // result of missing input.
            f.MonoBlock ([] (long s) { return Tone (110.0, s); });
            ++blocks;
        }
        EXPECT_EQ (f.deep->RendererCount(), 0) << string;
        // The renderer has to outlive the release by more than one block, as dropping it at once
        // would cut the sound off.
        EXPECT_GT (blocks, 1) << string;
        if (string == 1)
        {
            // The harmonics fade with the gain; the resynthesis bank still rings a little when
            // the renderer goes, and the block after is silent.
            const size_t end = f.channels[1].size();
            // At a constant level one block would hold a third of the energy of three, so a result
            // below 0.3 requires a decay.
            EXPECT_LT (Energy (f.channels[1], end - 128), 0.3 * Energy (f.channels[1], released, released + 3 * 128));
            f.MonoBlock ([] (long s) { return Tone (110.0, s); });
            EXPECT_EQ (Energy (f.channels[1], end), 0.0);
        }
    }
}

TEST (DeepSaw, PanelOnlyParametersLeaveTheSoundAlone)
{
    std::vector<float> outputs[2];
    for (int k = 0; k < 2; ++k)
    {
        DeepFixture f;
        if (k == 1)
        {
            f.SetNode (DeepSplitterModule::kGainKnob, 1.0f);
            f.SetNode (5, 0.1f);
            f.SetNode (DeepSplitterModule::kSlider, 0.9f);
            for (int i = DeepSplitterModule::kFirstHarmonic; i <= DeepSplitterModule::kHighs; ++i)
                f.SetNode (i, 0.05f * (float) i);
        }
        f.script.Strike (1, 45, 100.0f, 2, 45.0f);
        for (int b = 0; b < 10; ++b)
            f.MonoBlock ([] (long s) { return Tone (110.0, s); });
        for (int c = 0; c < 8; ++c)
            outputs[k].insert (outputs[k].end(), f.channels[c].begin(), f.channels[c].end());
    }
    // Sample-exact equality. It also requires that two new modules begin with the same noise,
    // since the runs use separate instances.
    EXPECT_EQ (outputs[0], outputs[1]);
}

namespace
{
// A harmonic-spectrum module that silences every harmonic but the second, fully weighted.
struct SecondHarmonicOnly final : DedoridModule
{
    explicit SecondHarmonicOnly (ModuleAPI& api) : DedoridModule (api, 2) {}
    bool ShapeHarmonics (float, float, float, float, int, const DedoridFrame::Voice*, float* harmonics, float*, int64_t&,
                         int&, float& weight) noexcept override
    {
        // The index is the harmonic's number, so entry 2 stands for 220 Hz on a 110 Hz note.
        for (int h = 0; h < 128; ++h)
            harmonics[h] = h == 2 ? 0.5f : 0.0f;
        weight = 1.0f;
        ++calls;
        return true;
    }
    int calls = 0;
};
} // namespace

TEST (DeepSaw, ModelModulesOfTheDeepBufferReshapeTheHarmonicGains)
{
    double ratio[2] {};
    for (int k = 0; k < 2; ++k)
    {
        DeepFixture f;
        SecondHarmonicOnly model (*f.api);
        f.script.Strike (1, 45, 100.0f, 0, 45.0f);
        int context = 0;
        for (int b = 0; b < 60; ++b)
        {
            auto& m = f.Mono();
            for (int i = 0; i < 128; ++i)
                m.samples[i] = Tone (110.0, f.sample + i);
            // Fetched once the samples are written and before the module runs. The model has to be
            // in the buffer's list by then, just as a module further ahead in a chain would have
            // put it there.
            DeepBuffer* deep = f.block.GetDeepBuffer (&context);
            ASSERT_NE (deep, nullptr);
            if (k == 1)
                deep->modelModules.push_back (&model);
            f.Finish();
        }
        // One voice over 60 blocks has to give 60 calls, so the model is consulted once in each
        // block and not once per sample or harmonic.
        if (k == 1)
            EXPECT_EQ (model.calls, 60);
        // Taking the second harmonic relative to the first within one run cancels that run's
        // overall level.
        ratio[k] = Peak (f.channels[0], 220.0) / Peak (f.channels[0], 110.0);
    }
    EXPECT_GT (ratio[1], 10.0 * ratio[0]) << "only the second harmonic is left";
}

TEST (DeepSaw, RunningAllocatesNothing)
{
    DeepFixture f;
    int nid = 1;
    // Six tones from 82.4 Hz on channel 0 up to about 218 Hz on channel 5; channels 6 and 7 stay
    // silent.
    auto hexTone = [] (int c, long s) { return c < 6 ? Tone (82.4 * (1.0 + 0.33 * c), s, 4) : 0.0f; };
    f.script.Strike (nid++, 40, 100.0f, 0);
    // Runs one block ahead of the counter, so that anything made on first use is not counted.
    f.EightBlock (hexTone);
    f.record = false;
    AllocationCounter counter;
    for (int b = 0; b < 200; ++b)
    {
        // Strikes every 7, releases every 13 and pitch changes every 5 blocks share no common
        // factor, so they meet in ever new combinations. Strikes stop at six voices, and the last
        // voice is never released.
        if (b % 7 == 0 && f.script.frame.voiceCount < 6)
            f.script.Strike (nid++, 40 + (b % 24), 100.0f, b % 6);
        if (b % 13 == 0 && f.script.frame.voiceCount > 1)
            f.script.Release (f.script.frame.voices[0].nid);
        if (b % 5 == 0 && f.script.frame.voiceCount > 0)
            f.script.frame.voices[f.script.frame.voiceCount - 1].inputPitch = b % 10 == 0 ? 0.0f : 50.0f;
        f.EightBlock (hexTone);
    }
    EXPECT_EQ (counter.count(), 0u);
    // Frees count too: a finished voice has to give its renderer back for reuse and not to the
    // heap.
    EXPECT_EQ (counter.frees(), 0u);
}

TEST (DeepSaw, PanelDrawsIconsRowsAndTheToggle)
{
    DeepFixture f;
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (300, 200);
    for (int i = 0; i < DeepPanel::kIcons; ++i)
    {
        ASSERT_NE (f.deep->Panel().Icon (i), nullptr) << i;
        EXPECT_FALSE (f.deep->Panel().Icon (i)->IsEmpty()) << "icon " << i << " is drawn by code";
    }

    // The rows' bars: icon sprites as wide as the row times the parameter's value.
    auto bars = [&] {
        // The sprites are copied out, because the draw list is reset before the second rendering.
        std::vector<Sprite> found;
        for (const auto& sprite : f.api->GetSprites())
            for (int k = 0; k < 3; ++k)
                if (sprite.texture == f.deep->Panel().Icon (8 + k))
                    found.push_back (sprite);
        return found;
    };
    MouseState away;
    // Far outside the panel, so the first rendering is free of hovering and clicks.
    away.x = away.y = -1000;
    f.api->ResetDrawList();
    f.deep->Render (panel, away, loop);
    auto drawn = bars();
    ASSERT_EQ (drawn.size(), 3u);
    // The starting values of parameters 2, 3 and 4, which the three rows show. At 0.7 the last bar
    // is 0.7 * kBarWidth * 300 pixels wide.
    const float values[3] = { 0.5f, 0.5f, 0.7f };
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR (drawn[(size_t) k].w, values[k] * DeepPanel::kBarWidth * 300.0f, 0.5f) << k;
    std::vector<int> spots;
    for (const auto& spot : f.api->GetParameterSpots())
        spots.push_back (spot.parameter);
    for (const int p : { 2, 3, 4 })
        EXPECT_NE (std::find (spots.begin(), spots.end(), p), spots.end()) << p;
    // The drawing colour is state shared through the api. Rendering has to leave it at kEndColour,
    // whatever was drawn last.
    std::uint32_t colour = 0;
    f.api->GetColour (&colour);
    EXPECT_EQ (colour, DeepPanel::kEndColour);
    EXPECT_FALSE (f.deep->PanelToggle());

    // A click on the toggle square flips it; the rows are then drawn in the toggled colour.
    Sprite square;
    // The toggle's place in fractions of the panel. PlaceSprite turns it into pixels, from which
    // the click aims at the centre; if the toggle moves in the panel, these numbers have to
    // follow.
    Rect place { 0.05f, 0.8f, 0.11f, 0.11f };
    f.api->PlaceSprite (&square, panel, place, 1.0f);
    MouseState click;
    click.x = (int) (square.x + square.w / 2);
    click.y = (int) (square.y + square.h / 2);
    click.clicked = 1;
    f.api->ResetDrawList();
    f.deep->Render (panel, click, loop);
    EXPECT_TRUE (f.deep->PanelToggle());
    drawn = bars();
    ASSERT_EQ (drawn.size(), 3u);
    const ColourRGBA toggled { 0x30, 0x30, 0x30, 0xff };
    for (const auto& bar : drawn)
        EXPECT_EQ (bar.colour, toggled);
}

TEST (SawMOD, FollowsNoteIdsStaysNearSilentAndAllocatesNothing)
{
    SynthFilterFixture f;
    auto& saw = f.Make<SawMOD>();
    saw.Prepare (0, 44100, 128);
    EXPECT_EQ (saw.pluginKind, 1);
    struct Default
    {
        int index;
        float value;
    };
    for (const Default d : { Default { 0, 0.5f }, Default { 3, 0.5f }, Default { 4, 0.5f }, Default { 5, 1.0f },
                             Default { 6, 0.0f }, Default { 9, 0.1f } })
        EXPECT_FLOAT_EQ (f.Stored()[d.index].StoredValue(), d.value) << d.index;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (f.player->SlotSetting (SynthFilterFixture::kSlot, i), 6) << i;

    f.script.Strike (1, 45, 100.0f);
    f.script.Strike (2, 52, 100.0f);
    f.Stereo();
    f.Run();
    ASSERT_EQ (saw.VoiceCount(), 2);
    EXPECT_EQ (saw.VoiceAt (0).noteId, 1);
    f.script.Release (1);
    f.script.Next();
    f.Stereo();
    f.Run();
    // The released voice stays in the pool under its flag and keeps index 0, and the voice still
    // held must not be marked along with it.
    EXPECT_TRUE (saw.VoiceAt (0).released);
    EXPECT_FALSE (saw.VoiceAt (1).released);

    // Every note number of the keyboard in turn: nothing is allocated on the way, and the
    // never-filled spectrum keeps the output practically silent.
    AllocationCounter counter;
    float peak = 0.0f;
    int nid = 10;
    for (int b = 0; b < 200; ++b)
    {
        f.script.Next();
        // A strike in every second block makes 100 strikes, with notes 2 to 101 in turn. As a
        // fifth voice appears, the first one in the frame is released, so the pool keeps having to
        // take in new ids.
        if (b % 2 == 0)
            f.script.Strike (nid++, 2 + (b / 2) % 126, 100.0f);
        if (f.script.frame.voiceCount > 4)
            f.script.Release (f.script.frame.voices[0].nid);
        f.Stereo();
        f.Run();
        for (int i = 0; i < 128; ++i)
            peak = std::max (peak, std::abs (f.block.stereo->left[i]));
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_LT (peak, 1e-3f);
    EXPECT_LE (saw.VoiceCount(), SawMOD::kPoolSize);
}

TEST (DeepSaw, EachModuleDrawsItsOwnNoise)
{
    // The same voice alone and with another instance running between its blocks: a shared
    // generator would hand the first one other noise and change its sound.
    std::vector<float> alone, together;
    for (const bool other : { false, true })
    {
        DeepFixture f;
        // Built in both passes, so the two differ only in whether it runs and not in how many
        // modules exist.
        DeepFixture g;
        f.script.Strike (1, 45, 100.0f, 0, 45.0f);
        g.script.Strike (1, 52, 100.0f, 0, 52.0f);
        for (int b = 0; b < 12; ++b)
        {
            f.MonoBlock ([] (long s) { return Tone (110.0, s); });
            if (other)
                g.MonoBlock ([] (long s) { return Tone (164.8, s); });
        }
        (other ? together : alone) = f.channels[0];
    }
    // Two empty recordings would also compare equal, so the equality below needs this check.
    ASSERT_FALSE (alone.empty());
    EXPECT_EQ (alone, together);
}
