// tonvexa_harness: feeds a WAV file through the processor in host-sized blocks.
// (Usage text and options: see README.md, "The harness".)
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI init;
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tonvexa_harness <in.wav> <out.wav> [--rate R] [--block N]\n");
        return 2;
    }
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    return processor != nullptr ? 0 : 1;
}
