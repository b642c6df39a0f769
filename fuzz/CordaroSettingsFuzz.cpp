// Bytes as the settings block of a "Cordaro 3" tracker in a patch: parsed as the patch loader
// parses a module's block, loaded into the tracker (its lowest note and noise floor), saved and
// loaded again, then a few worker blocks of a bowed double stop analysed with the loaded lowest
// note. The lowest note must stay above 0 and come back the same, the noise floor stay on its
// knob, and the final stage never hand on more than two notes.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/Serinth1Module.h"
#include "tests/HostApiFixture.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlocks = 4;

// One tracker for the whole run (its stages prepared once), on a host API of its own.
struct Tracker
{
    juce::ScopedJuceInitialiser_GUI juce;
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    std::unique_ptr<Serinth1Module> module;
    DedoridAudioBlock block { 256 };
    MonoBuffer* mono = nullptr;
    std::vector<float> audio;

    Tracker()
    {
        module = std::make_unique<Serinth1Module> (api, true, LoadData {});
        module->StartTracking (kRate);
        // G3 and D4 at a steady level, a 256-sample block each time.
        audio.resize (256 * kBlocks);
        for (size_t i = 0; i < audio.size(); ++i)
        {
            const double t = double (i) / kRate;
            double v = 0.0;
            for (int k = 1; k <= 8; ++k)
                v += (0.3 * std::sin (2.0 * std::numbers::pi * k * 196.0 * t) + 0.2 * std::sin (2.0 * std::numbers::pi * k * 293.66 * t)) / k;
            audio[i] = float (0.5 * v);
        }
        mono = block.MakeMono();
        block.sampleCount = 256;
    }

    void Reset()
    {
        module->lowestNote = Serinth1Module::kLowestNote;
        module->SetParameterValue (8, 0.5f);
    }

    bool Load (const std::string& text)
    {
        PatchNode root;
        PatchParser parser (text.data(), (int32_t) text.size());
        parser.ParseBlock (root);
        LoadData data;
        data.settings = &root;
        return module->Load (data);
    }
};

// Never shut down: at exit the framework's own statics may already be gone.
Tracker& tracker()
{
    static auto* const t = new Tracker();
    return *t;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = tracker();
    t.Reset();
    if (! t.Load (std::string (reinterpret_cast<const char*> (data), size)))
        std::abort(); // a settings block always loads
    const int lowest = t.module->lowestNote.load();
    const float floor = t.module->GetParameterValue (8, false);
    if (lowest <= 0 || ! (floor >= 0.0f && floor <= 1.0f))
        std::abort();

    ByteBuffer saved;
    int level = 0;
    if (! t.module->Save (saved))
        std::abort();
    const std::string text = "{\n" + saved.FormatIndented (level) + "}";
    t.Reset();
    t.Load (text);
    if (t.module->lowestNote.load() != lowest || std::abs (t.module->GetParameterValue (8, false) - floor) > 0.026f)
        std::abort();

    for (int b = 0; b < kBlocks; ++b)
    {
        std::copy_n (t.audio.data() + 256 * b, 256, t.mono->samples);
        const DedoridFrame* frame = t.module->TrackBlock256 (&t.block);
        if (frame != nullptr && frame->voiceCount > 2)
            std::abort();
    }
    return 0;
}
