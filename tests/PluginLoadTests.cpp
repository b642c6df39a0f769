// The built plug-ins, loaded through JUCE's own VST3 and VST2 hosts as a DAW would load them.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <memory>

namespace
{
struct PluginCase
{
    const char* name;
    const char* path;
    bool vst3;
};

// Returns null on failure. The error text is filled when no plug-in is found at the path or by the
// host when creation fails; it stays empty when the format itself is not available.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const PluginCase& c, juce::String& error)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (c.vst3)
        format = std::make_unique<juce::VST3PluginFormat>();
#if JUCE_PLUGINHOST_VST
    else
        format = std::make_unique<juce::VSTPluginFormat>();
#endif
    // Reached with null for a VST2 case when JUCE is built without VST hosting, as the else branch
    // is then compiled out.
    if (format == nullptr)
        return {};

    juce::OwnedArray<juce::PluginDescription> types;
    // The VST3 path is the bundle folder, given as <binary folder>/../..
    const auto path = std::filesystem::weakly_canonical (c.path).string();
    format->findAllTypesForFile (types, path);
    if (types.isEmpty())
    {
        error = "no plug-in found in " + juce::String (c.path);
        return {};
    }
    // A file may describe several plug-ins; the first is used. The rate and block size match the
    // later prepareToPlay call.
    return format->createInstanceFromDescription (*types[0], 44100.0, 512, error);
}

std::vector<PluginCase> pluginCases()
{
    std::vector<PluginCase> cases { { "VST3", TONVEXA_VST3_BINARY, true } };
#ifdef TONVEXA_VST2_BINARY
    cases.push_back ({ "VST2", TONVEXA_VST2_BINARY, false });
#endif
    return cases;
}
} // namespace

class BuiltPlugin : public ::testing::TestWithParam<PluginCase> {};

TEST_P (BuiltPlugin, LoadsWithItsMetadataAndRunsBlocks)
{
    const auto& c = GetParam();
    juce::String error;
    auto plugin = loadPlugin (c, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto description = plugin->getPluginDescription();
    EXPECT_EQ (description.name, "Tonvexa 3");
    EXPECT_EQ (description.manufacturerName, "Korvane");
    // VST2 reports four version fields.
    EXPECT_TRUE (description.version.startsWith ("3.0.75")) << description.version;
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());

    const int outputs = plugin->getTotalNumOutputChannels();
    // processBlock reads inputs from and writes outputs to the same channels, so the buffer needs
    // the larger count: 1 in and 2 out would need 2.
    const int channels = juce::jmax (outputs, plugin->getTotalNumInputChannels());
    ASSERT_EQ (outputs, 2);

    plugin->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 50; ++block)
    {
        // The input is written afresh because the last block's output replaced it. Counting from
        // block * 512 keeps the sine continuous: block 1 starts at sample 512, right after 511.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.06f * (float) (block * 512 + i)));
        // The plug-in may leave its own MIDI output here, which must not come back as input.
        midi.clear();
        plugin->processBlock (buffer, midi);
        // Fails on NaN or infinity. The assertion ends the test at the first bad sample instead of
        // reporting up to 50 * 2 * 512 = 51200 of them.
        for (int ch = 0; ch < outputs; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, BuiltPlugin, ::testing::ValuesIn (pluginCases()),
                          [] (const auto& info) { return std::string (info.param.name); });
