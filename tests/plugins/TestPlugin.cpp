// Small plug-ins that the hosting tests load through the real VST3 and VST2 formats. One source,
// five builds, chosen by TONVEXA_TEST_PLUGIN_KIND:
//   0 gain      stereo; out = in x "Output Gain Amount" + "Constant" (two parameter groups),
//               three programs, a state of TONVEXA_TEST_STATE_SIZE bytes (default 16)
//   1 logger    stereo pass-through; writes every MIDI event of its first blocks that carry
//               events ("<block> <sample> <hex bytes>") to the file TONVEXA_TEST_MIDI_LOG names
//   2 mono      one channel in and out; out = 0.5 x in + 0.25
//   3 wide      4 inputs, 6 outputs (quadraphonic in, 5.1 out, layouts both formats carry);
//               output channel c holds 0.1 x (c + 1)
//   4 midi      no audio channels; passes its MIDI through
//   5 crash     aborts the process when it is made (a plug-in that crashes while described)
//   6 hang      sleeps TONVEXA_TEST_HANG_SECONDS (default 600) when it is made
//   7 probe     stereo pass-through under a name outside the product family
// The environment is read when the plug-in is made, never on the audio thread.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef TONVEXA_TEST_PLUGIN_KIND
#define TONVEXA_TEST_PLUGIN_KIND 0
#endif

namespace
{
constexpr int kind = TONVEXA_TEST_PLUGIN_KIND;

struct Program
{
    const char* name;
    float gain;
    float constant;
};
constexpr Program programs[3] { { "Unity", 1.0f, 0.0f }, { "Half", 0.5f, 0.0f }, { "Offset", 0.0f, 0.25f } };

class TestPlugin final : public juce::AudioProcessor
{
public:
    TestPlugin() : juce::AudioProcessor (Buses())
    {
        if constexpr (kind == 5)
            std::abort();
        if constexpr (kind == 6)
        {
            const char* seconds = std::getenv ("TONVEXA_TEST_HANG_SECONDS");
            juce::Thread::sleep (1000 * (seconds != nullptr ? std::atoi (seconds) : 600));
        }
        if (const char* size = std::getenv ("TONVEXA_TEST_STATE_SIZE"))
            stateSize = juce::jlimit (0, 1 << 20, std::atoi (size));
        if (const char* path = std::getenv ("TONVEXA_TEST_MIDI_LOG"))
            logPath = path;
        if constexpr (kind == 0)
        {
            auto level = std::make_unique<juce::AudioProcessorParameterGroup> ("level", "Level", "|");
            level->addChild (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 },
                                                                         "Output Gain Amount",
                                                                         juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                         1.0f));
            auto offset = std::make_unique<juce::AudioProcessorParameterGroup> ("offset", "Offset", "|");
            offset->addChild (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "constant", 1 },
                                                                          "Constant",
                                                                          juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                          0.0f));
            juce::AudioProcessorParameterGroup root;
            root.addChild (std::move (level), std::move (offset));
            setParameterTree (std::move (root));
            const auto& all = getParameters();
            gain = dynamic_cast<juce::AudioParameterFloat*> (all[0]);
            constant = dynamic_cast<juce::AudioParameterFloat*> (all[1]);
        }
    }

    static BusesProperties Buses()
    {
        using Set = juce::AudioChannelSet;
        BusesProperties buses;
        if constexpr (kind == 2)
            return buses.withInput ("In", Set::mono()).withOutput ("Out", Set::mono());
        else if constexpr (kind == 3)
            return buses.withInput ("In", Set::quadraphonic()).withOutput ("Out", Set::create5point1());
        else if constexpr (kind == 4)
            return buses;
        else
            return buses.withInput ("In", Set::stereo()).withOutput ("Out", Set::stereo());
    }

    const juce::String getName() const override
    {
        constexpr const char* names[8] { "Tonvexa Test Gain", "Tonvexa Test MIDI Logger", "Tonvexa Test Mono",
                                         "Tonvexa Test Wide", "Tonvexa Test MIDI Effect", "Scan Crash",
                                         "Scan Hang", "Scan Probe" };
        return names[kind];
    }
    bool acceptsMidi() const override { return kind == 1 || kind == 4 || kind == 0; }
    bool producesMidi() const override { return kind == 4; }
    bool isMidiEffect() const override { return kind == 4; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return layout == getBusesLayout() || (kind != 2 && kind != 3 && kind != 4
                                              && layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo());
    }

    void prepareToPlay (double, int) override { blockIndex = 0; }
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int n = buffer.getNumSamples();
        if constexpr (kind == 0)
        {
            const float g = gain->get(), c = constant->get();
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, buffer.getSample (ch, i) * g + c);
        }
        else if constexpr (kind == 1)
            LogMidi (midi);
        else if constexpr (kind == 2)
        {
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, 0.5f * buffer.getSample (0, i) + 0.25f);
        }
        else if constexpr (kind == 3)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f * (float) (ch + 1), n);
        }
        ++blockIndex;
    }

    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return kind == 0 ? 3 : 1; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram (int index) override
    {
        if (kind != 0 || index < 0 || index >= 3)
            return;
        program = index;
        *gain = programs[index].gain;
        *constant = programs[index].constant;
    }
    const juce::String getProgramName (int index) override
    {
        return kind == 0 && index >= 0 && index < 3 ? programs[index].name : "";
    }
    void changeProgramName (int, const juce::String&) override {}

    // Gain and constant as two floats, then bytes 0, 1, 2, ... up to the configured size.
    void getStateInformation (juce::MemoryBlock& data) override
    {
        if (stateSize == 0)
            return;
        data.setSize ((size_t) stateSize);
        auto* bytes = static_cast<unsigned char*> (data.getData());
        for (int i = 0; i < stateSize; ++i)
            bytes[i] = (unsigned char) i;
        if (kind == 0 && stateSize >= 8)
        {
            const float values[2] { gain->get(), constant->get() };
            std::memcpy (bytes, values, sizeof (values));
        }
    }
    void setStateInformation (const void* data, int size) override
    {
        if (kind == 0 && size >= 8)
        {
            float values[2];
            std::memcpy (values, data, sizeof (values));
            *gain = values[0];
            *constant = values[1];
        }
    }

private:
    void LogMidi (const juce::MidiBuffer& midi)
    {
        if (logPath.isEmpty() || midi.isEmpty() || loggedBlocks >= 4)
            return;
        ++loggedBlocks;
        juce::String text;
        for (const auto event : midi)
        {
            text << blockIndex << ' ' << event.samplePosition;
            for (int i = 0; i < event.numBytes; ++i)
                text << ' ' << juce::String::toHexString ((int) event.data[i]).paddedLeft ('0', 2);
            text << '\n';
        }
        juce::File (logPath).appendText (text, false, false, "\n");
    }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* constant = nullptr;
    int stateSize = 16;
    int program = 0;
    int blockIndex = 0;
    int loggedBlocks = 0;
    juce::String logPath;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestPlugin();
}
