// Speed of the settings text, the xz decoder and archive reading (MB/s).
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"
#include "patch/PatchParser.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <zstd.h>

#include <random>
#include <vector>

namespace patch_bench
{
// About 1 MB of module settings: key lines, floats, quoted texts and nested cable blocks.
ByteBuffer makeSettings()
{
    ByteBuffer b;
    int i = 0;
    // The size is checked only between outer blocks, so the text ends on a complete block and
    // passes 1 MiB by at most one.
    while (b.used < 1 << 20)
    {
        b.AppendString ("host 5 : Chain\n");
        b.AppendString ("{\n");
        // i runs on from block to block (0 to 19, then 20 to 39), so the rows and gain values keep
        // changing.
        for (int k = 0; k < 20; ++k, ++i)
        {
            b.AppendKeyInt ("rows : ", i, true);
            b.AppendKeyFloat ("gain : ", i * 0.001, true);
            b.AppendKeyString ("file : ", "\"Some Folder/sample {1}.wav\"", true);
            b.AppendString ("knob3 : Cable\n");
            b.AppendString ("{\n");
            b.AppendKeyInt ("host : ", 12, true);
            b.AppendKeyInt ("parameter : ", 3, true);
            b.AppendString ("}\n");
        }
        b.AppendString ("}\n");
    }
    return b;
}

void BM_FormatAndParseSettings (benchmark::State& state)
{
    const auto settings = makeSettings();
    for (auto _ : state)
    {
        int level = 1;
        // Formatting, joining and parsing are all timed. The added braces turn the list of blocks
        // into a single one for ParseBlock.
        const auto text = "{\n" + settings.FormatIndented (level) + "}";
        PatchParser parser (text.data(), (int32_t) text.size());
        PatchNode root ('b');
        benchmark::DoNotOptimize (parser.ParseBlock (root));
        // The text's length is known only after formatting, so the count grows pass by pass. It
        // covers the indented text, not settings.used.
        state.SetBytesProcessed (state.bytes_processed() + (int64_t) text.size());
    }
}
BENCHMARK (BM_FormatAndParseSettings)->Unit (benchmark::kMillisecond);

std::vector<uint8_t> mixedContent (size_t size)
{
    std::mt19937 rng (5);
    std::vector<uint8_t> out;
    while (out.size() < size)
    {
        // Runs are 1000 to 40999 bytes long and about one in three is noise, so stretches that
        // hardly compress alternate with ones that compress well.
        const size_t run = 1000 + rng() % 40000;
        const bool noise = rng() % 3 == 0;
        // The second test cuts the last run, so the result is exactly size bytes. The phrase has
        // 18 characters, so i % 18 never picks its closing zero.
        for (size_t i = 0; i < run && out.size() < size; ++i)
            out.push_back (noise ? (uint8_t) rng() : (uint8_t) ("guitar patch text "[i % 18]));
    }
    return out;
}

void BM_DecodeXz (benchmark::State& state)
{
    const auto content = mixedContent (8 << 20);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("xzbench", {});
    folder.createDirectory();
    const auto input = folder.getChildFile ("in.bin");
    input.replaceWithData (content.data(), content.size());
    juce::ChildProcess xz;
    // -k keeps in.bin, and xz writes in.bin.xz beside it, the name loaded below. A failed start or
    // a wait over 60 seconds skips the benchmark.
    if (! xz.start (juce::StringArray { "xz", "-k", "-T1", input.getFullPathName() }) || ! xz.waitForProcessToFinish (60000))
    {
        state.SkipWithError ("xz not available");
        folder.deleteRecursively();
        return;
    }
    juce::MemoryBlock stream;
    folder.getChildFile ("in.bin.xz").loadFileAsData (stream);
    folder.deleteRecursively();
    std::vector<uint8_t> output (content.size());
    for (auto _ : state)
    {
        // Set afresh in each pass, so none depends on a value left by the one before.
        uint32_t size = (uint32_t) output.size();
        benchmark::DoNotOptimize (decodeXz (static_cast<const uint8_t*> (stream.getData()), (uint32_t) stream.getSize(),
                                            output.data(), size));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) content.size());
}
BENCHMARK (BM_DecodeXz)->Unit (benchmark::kMillisecond);

void BM_ReadArchive30MB (benchmark::State& state)
{
    ArchiveFileTree tree;
    const auto content = mixedContent (1 << 20);
    for (int i = 0; i < 30; ++i)
        tree.OpenFolder ("Song", true)->WriteFile ("asset" + std::to_string (i) + ".bin", content.data(), (int64_t) content.size());
    ByteBuffer stored;
    tree.WriteUncompressed (stored);
    // A quick zstd level for the fixture; reading does not depend on the level.
    std::vector<uint8_t> compressed (ZSTD_compressBound ((size_t) stored.used));
    // The compress call runs before resize does, so it has the full worst-case bound to write
    // into; the length it returns then trims the vector.
    compressed.resize (ZSTD_compress (compressed.data(), compressed.size(), stored.data, (size_t) stored.used, 3));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bench", ".patch");
    file.replaceWithData (compressed.data(), compressed.size());
    // Each pass opens the file again, so file access is timed too and the file must stay until the
    // loop ends.
    for (auto _ : state)
        benchmark::DoNotOptimize (readArchiveFile (file));
    state.SetBytesProcessed ((int64_t) state.iterations() * stored.used);
    file.deleteFile();
}
BENCHMARK (BM_ReadArchive30MB)->Unit (benchmark::kMillisecond);
} // namespace patch_bench
