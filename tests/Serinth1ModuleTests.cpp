// The bowed-string tracker "Cordaro 3": what it is built from, its two settings saved and loaded
// (also in the older form of the noise floor), and that a block of its worker allocates nothing.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/DFTModule.h"
#include "recognition/FinalTracker3Module.h"
#include "recognition/Serinth1Module.h"
#include "tests/BowedString.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace serinth1_module_tests
{
using tonvexa::test::HostApiFixture;

std::unique_ptr<PatchNode> Settings (const std::string& text)
{
    auto root = std::make_unique<PatchNode>();
    PatchParser p (text.data(), (int32_t) text.size());
    p.ParseBlock (*root);
    return root;
}

struct Fixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 5 };

    // A tracker as the factory makes it (worker not started), from a settings text or none.
    std::unique_ptr<Serinth1Module> Make (const std::string* settings = nullptr)
    {
        LoadData data;
        std::unique_ptr<PatchNode> node;
        if (settings != nullptr)
        {
            node = Settings (*settings);
            data.settings = node.get();
        }
        auto module = std::make_unique<Serinth1Module> (slotApi, true, data);
        Live()[5] = Stored()[5];
        return module;
    }

    static std::string Saved (Serinth1Module& module)
    {
        ByteBuffer out;
        EXPECT_TRUE (module.Save (out));
        int level = 0;
        return out.FormatIndented (level); // as the patch writer puts it into the patch
    }
};

TEST (Serinth1Module, ABaseTrackerForBowedStringsWithTheFinalStage)
{
    Fixture f;
    f.api->SetInputGate (0.3f);
    auto m = f.Make();
    EXPECT_EQ (m->instrumentKind, 30);
    EXPECT_EQ (f.api->GetInstrumentKind(), 30);
    EXPECT_EQ (m->lowestNote.load(), 36);
    EXPECT_EQ (m->highestNote.load(), 91);
    EXPECT_EQ (m->GetTrackerBlockSize(), 256);
    auto* stage = dynamic_cast<FinalTracker3Module*> (m->finalTracker.get());
    ASSERT_NE (stage, nullptr);
    EXPECT_EQ (stage->lowestNote, &m->lowestNote);
    EXPECT_EQ (stage->highestNote, &m->highestNote);
    EXPECT_EQ (stage->dft, m->spectrum.get());
    EXPECT_FLOAT_EQ (stage->Gate(), 0.3f);
    EXPECT_FLOAT_EQ (m->GetParameterValue (8, false), 0.5f);
    EXPECT_FALSE (m->Load (LoadData {}));
}

TEST (Serinth1Module, SavesTheLowestNoteAndTheNoiseFloorOnALineEach)
{
    Fixture f;
    auto m = f.Make();
    EXPECT_EQ (Fixture::Saved (*m), "lowest note : 36\nnoise floor : -80\n");
    m->lowestNote = 48;
    m->SetParameterValue (8, 0.0f);
    EXPECT_EQ (Fixture::Saved (*m), "lowest note : 48\nnoise floor : -90\n");
    m->SetParameterValue (8, 0.74f); // -75.2 dB rounds to -75
    EXPECT_EQ (Fixture::Saved (*m), "lowest note : 48\nnoise floor : -75\n");
}

struct LoadCase
{
    std::string name;
    std::string settings;
    int lowest;
    float noiseFloor; // parameter 8
};

void PrintTo (const LoadCase& c, std::ostream* os) { *os << c.name; }

class Serinth1Load : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P (Serinth1Load, TakesWhatItMayAndLeavesTheRest)
{
    const auto& c = GetParam();
    Fixture f;
    auto m = f.Make (&c.settings);
    EXPECT_EQ (m->lowestNote.load(), c.lowest);
    EXPECT_EQ (m->highestNote.load(), 91) << "the highest note stays";
    EXPECT_FLOAT_EQ (m->GetParameterValue (8, false), c.noiseFloor);
}

const LoadCase loadCases[] = {
    { "both", "{ lowest note : 48\nnoise floor : -70\n}", 48, 1.0f },
    { "floor_above_minus_51_ignored", "{ lowest note : 48\nnoise floor : -40\n}", 48, 0.5f },
    { "floor_minus_51_taken", "{ noise floor : -51\n}", 36, 1.0f }, // (-51 + 90) / 20, clamped
    { "floor_below_the_knob_clamped", "{ noise floor : -120\n}", 36, 0.0f },
    { "floor_minus_85", "{ noise floor : -85\n}", 36, 0.25f },
    { "lowest_zero_kept", "{ lowest note : 0\n}", 36, 0.5f },
    { "lowest_negative_kept", "{ lowest note : -12\n}", 36, 0.5f },
    { "lowest_viola", "{ lowest note : 55\n}", 55, 0.5f },
    { "not_numbers", "{ lowest note : low\nnoise floor : quiet\n}", 36, 0.5f },
    { "empty", "{ }", 36, 0.5f },
    // The older form: no blank after the colon and no line end before the block closes.
    { "older_noise_floor_form", "{ lowest note : 43\nnoise floor :-85}", 43, 0.25f },
};
INSTANTIATE_TEST_SUITE_P (Cases, Serinth1Load, ::testing::ValuesIn (loadCases),
                          [] (const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST (Serinth1Module, ASavedBlockReloadsTheSameSettings)
{
    struct Case
    {
        int lowest;
        float floor; // parameter 8
        float reloaded;
    };
    // Noise floors of -51 dB and below come back; the knob's range (-90..-70 dB) always does.
    for (const auto& c : { Case { 55, 1.0f, 1.0f }, Case { 28, 0.0f, 0.0f }, Case { 48, 0.25f, 0.25f },
                           Case { 36, 0.5f, 0.5f } })
    {
        Fixture f;
        auto m = f.Make();
        m->lowestNote = c.lowest;
        m->SetParameterValue (8, c.floor);
        const std::string text = "{\n" + Fixture::Saved (*m) + "}";
        Fixture g;
        auto again = g.Make (&text);
        EXPECT_EQ (again->lowestNote.load(), c.lowest) << text;
        EXPECT_FLOAT_EQ (again->GetParameterValue (8, false), c.reloaded) << text;
    }
}

// 300 worker blocks of a double stop through the tracker's own block: spectrum and final stage.
TEST (Serinth1Module, AWorkerBlockAllocatesNothing)
{
    Fixture f;
    auto m = f.Make();
    const double rate = 44100.0;
    m->StartTracking ((int) rate);
    const auto audio = tonvexa::test::RenderBowedStrings (tonvexa::test::BowedDoubleStop(), rate, 2.0);
    DedoridAudioBlock block (256);
    auto* mono = block.MakeMono();
    block.sampleCount = 256;
    auto feed = [&] (int b) {
        std::copy_n (audio.data() + (size_t) b * 256, 256, mono->samples);
        return m->TrackBlock256 (&block);
    };
    for (int b = 0; b < 20; ++b)
        feed (b); // prepares the stages, then the note settles
    int mostVoices = 0;
    tonvexa::test::AllocationCounter counter;
    for (int b = 20; b < 320; ++b)
        if (const auto* frame = feed (b))
            mostVoices = std::max (mostVoices, frame->voiceCount);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (mostVoices, 2) << "both notes sound";
}
} // namespace serinth1_module_tests
