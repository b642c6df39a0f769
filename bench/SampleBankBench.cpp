// Sample-bank readers and the bank-text writer, time per call: the SFZ parser on a 2,000-region
// text, the EXS reader on a 500-zone instrument file, and the text part of the bank-text export
// of three groups of 100 regions without audio.
#include "modules/sampler/ExsBank.h"
#include "modules/sampler/OpenSamplerBank.h"
#include "modules/sampler/SfzBank.h"
#include "tests/ExsFixture.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace sample_bank_bench
{
// 20 groups of 100 regions, each region on its own lines as banks in the wild write them.
juce::String sfzText()
{
    std::string text = "// generated bank\n<control>\ndefault_path=samples/\n";
    for (int g = 0; g < 20; ++g)
    {
        text += "\n<group> group_label=Layer " + std::to_string (g) + " lovel=" + std::to_string (g * 6) + " hivel=127\n";
        for (int r = 0; r < 100; ++r)
        {
            // Keys cover 88 values, 21 to 108, and then start again: region 87 gets 108 and region
            // 88 gets 21, so in each group of 100 the keys 21 to 32 carry two regions.
            const int key = 21 + r % 88;
            // The escaped backslash puts a single one into the text as a folder separator, while
            // default_path ends in a forward slash, so the parser meets both styles.
            text += "<region> sample=layer" + std::to_string (g) + "\\note_" + std::to_string (key) + ".wav\n";
            text += "pitch_keycenter=" + std::to_string (key) + " lokey=" + std::to_string (key) + " hikey=" + std::to_string (key)
                    + "\nlovel=" + std::to_string (g * 6) + " hivel=127 offset=" + std::to_string (r * 10)
                    + " end=" + std::to_string (100000 + r) + " loop_start=100 loop_end=90000 tune=-3.5\n";
        }
    }
    return juce::String::fromUTF8 (text.c_str());
}

// The text is built once, outside the timed loop. Each pass parses into a new vector, so nothing
// piles up from pass to pass, but freeing the parsed groups counts in the time.
void BM_ParseSfzText (benchmark::State& state)
{
    const auto text = sfzText();
    for (auto _ : state)
    {
        std::vector<SampleGroup> groups;
        ParseSfzText (text, groups);
        benchmark::DoNotOptimize (groups.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_ParseSfzText)->Unit (benchmark::kMillisecond);

// 10 groups, 50 samples, 500 zones, written to a temporary file once.
void BM_ReadExsBank (benchmark::State& state)
{
    tonvexa::test::ExsFileBuilder b (true);
    b.Header();
    // Each group names the index of the next one and the last names -1: group 8 points to 9, group
    // 9 to -1.
    for (int g = 0; g < 10; ++g)
        b.Add (b.Group ("Layer " + std::to_string (g), g + 1 < 10 ? g + 1 : -1));
    for (int s = 0; s < 50; ++s)
        b.Add (b.Sample ("s" + std::to_string (s), "/nonexistent/Library/GarageBand/Bench", "note" + std::to_string (s) + ".wav"));
    // Since 50 is a multiple of 10, a sample stays within one group: zones 7, 57 and 107 all use
    // sample 7 in group 7. Each sample serves 10 zones, each group holds 50.
    for (int z = 0; z < 500; ++z)
        b.Add (b.Zone ({ .rootKey = 21 + z % 88, .velocityLow = 0, .velocityHigh = 127, .end = 44100, .loopStart = 100,
                         .loopEnd = 40000, .loopOn = true, .group = z % 10, .sample = z % 50 }));
    const auto bytes = b.Bytes();
    // The temporary file is deleted with this object, so it has to outlive the loop that reads it.
    juce::TemporaryFile file (".exs");
    file.getFile().replaceWithData (bytes.data(), bytes.size());
    for (auto _ : state)
    {
        std::vector<SampleGroup> groups;
        benchmark::DoNotOptimize (ReadExsBank (file.getFile(), groups));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.size());
}
BENCHMARK (BM_ReadExsBank)->Unit (benchmark::kMicrosecond);

void BM_FormatOpenSamplerBank (benchmark::State& state)
{
    OpenSamplerSlots slots;
    for (int g = 0; g < 3; ++g)
    {
        auto group = std::make_shared<SampleGroup>();
        group->label = "Layer (" + juce::String (g) + ")";
        for (int r = 0; r < 100; ++r)
        {
            SampleRegion region;
            region.sample = "/banks/strings/layer" + juce::String (g) + "/note" + juce::String (r) + ".wav";
            // Key centres fall from 100 to 21 and start again at region 80.
            region.pitch_keycenter = 100 - r % 80;
            // Three velocity layers in turn, 0-40, 40-80 and 80-120; neighbours share their edge
            // value.
            region.lovel = r % 3 * 40;
            region.hivel = region.lovel + 40;
            region.offset = r * 1000;
            region.end = r * 1000 + 600000;
            region.sampleRate = 44100.0f;
            group->regions.push_back (region);
        }
        slots[(size_t) g] = group;
    }
    const juce::File target ("/banks/export.opensampler");
    for (auto _ : state)
        benchmark::DoNotOptimize (FormatOpenSamplerBank (slots, target, 0, nullptr));
}
BENCHMARK (BM_FormatOpenSamplerBank)->Unit (benchmark::kMicrosecond);
} // namespace sample_bank_bench
