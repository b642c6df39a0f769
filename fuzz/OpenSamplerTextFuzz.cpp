// Bank text (".opensampler") through the reader. Seeds name "/usr/" as their sample folder, so
// they reach the groups on any Linux machine.
#include "modules/sampler/OpenSamplerBank.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    ParseOpenSamplerText (juce::String::createStringFromData (data, (int) size),
                          juce::File ("/nonexistent-fuzz-folder/bank.opensampler"), groups, errors);
    return 0;
}
