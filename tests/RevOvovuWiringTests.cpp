// A model built by RevOvovu shapes the voices the output stage resynthesises: a model built from
// a tone with a strong third harmonic gives a voice a stronger third harmonic than a model built
// from a tone with a weak one.

#include "app/MotherModuleAPI.h"
#include "engine/BraskelWiring.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "patch/PatchParser.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/RevOvovuTestSupport.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace rev_ovovu_wiring_tests
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;


juce::MemoryBlock ToneWav (double note, float third)
{
    std::vector<float> samples ((std::size_t) 4400 * 128);
    const double f = MidiToHz (note);
    for (std::size_t n = 0; n < samples.size(); ++n)
    {
        const double t = (double) n / kRate;
        const double env = std::min (1.0, (double) n / 64.0) * std::exp (-t * 0.5);
        for (int k = 1; k <= 6; ++k)
            samples[n] += (float) (env * (k == 3 ? third : 0.3 / k) * std::sin (2.0 * kPi * k * f * t));
    }
    // A short silence first: frame 0 cannot be a note's start frame.
    std::fill_n (samples.begin(), 128 * 8, 0.0f);
    return tonvexa::test::MonoWavBytes (samples, kRate);
}

// Magnitude of the frequency in the samples (Goertzel).
double Magnitude (const std::vector<float>& x, double hz)
{
    const double w = 2.0 * kPi * hz / kRate;
    double s1 = 0.0, s2 = 0.0;
    for (float v : x)
    {
        const double s = v + 2.0 * std::cos (w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt (s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2);
}

// The third harmonic over the fundamental of a voice at note 57 resynthesised with a model built
// from a tone whose third harmonic has the given amplitude.
double ThirdOverFirst (float third, const std::string& name)
{
    auto api = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    auto player = std::make_unique<DedoridPlayer> (api.get(), nullptr, 0);
    SecretModuleAPI slotApi { *api, 60 };
    tonvexa::test::dataFolder().getChildFile ("Cache/SAM/" + name + ".sam").deleteFile();
    const std::string text = "\"" + name + "\" : Instrument { l : Layer { a : Analyzer { time : 0 } } }";
    PatchParser parser (text.data(), (int32_t) text.size());
    const auto node = parser.ParseNode();
    RevOvovuModule module { slotApi, node.get(), 6.0f, false };
    module.SetRenderedAudio (ToneWav (57.0, third));
    module.Prepare (0, (int) kRate, 128);
    EXPECT_TRUE (tonvexa::test::WaitUntil ([&] { return module.model.IsReady(); }, std::chrono::seconds (600)));
    EXPECT_NE (module.model.noteStartFrames[57], 0);

    BraskelWiring wiring { nullptr };
    wiring.SetSampleRate (kRate);
    DedoridAudioBlock input { 128 }, output { 128 };
    auto* stereo = input.MakeStereo();
    for (int i = 0; i < 128; ++i)
        stereo->left[i] = stereo->right[i] = 0.0f;
    tonvexa::test::PlaceRevOvovuChain (*player, module);
    DedoridFrame notes;
    notes.voices[notes.voiceCount++].Start (1001, 57, 57.0f, 50.0f, 0.5f, 0, -1);

    std::vector<float> heard;
    for (int b = 0; b < 120; ++b)
    {
        output.format = DedoridAudioBlock::None;
        output.sampleCount = 128;
        wiring.Process (*player, input, output, notes, 0, (int) kRate);
        notes.voices[0].PushValues (57.0f, 57.0f, 50.0f, 0.5f);
        if (b >= 40 && output.stereo != nullptr)
            heard.insert (heard.end(), output.stereo->left, output.stereo->left + 128);
    }
    const double f = MidiToHz (57.0);
    const double first = Magnitude (heard, f);
    EXPECT_GT (first, 0.0) << "the voice sounds";
    return Magnitude (heard, 3.0 * f) / std::max (first, 1e-12);
}
} // namespace rev_ovovu_wiring_tests

TEST (RevOvovuWiring, ModelShapesTheResynthesisedVoice)
{
    using namespace rev_ovovu_wiring_tests;
    const double strong = ThirdOverFirst (0.6f, "StrongThird");
    const double weak = ThirdOverFirst (0.01f, "WeakThird");
    EXPECT_GT (strong, 2.0 * weak) << "strong " << strong << ", weak " << weak;
}
