// SFZ bank text through the parser, after one earlier group so the finishing pass over
// earlier groups runs too.
#include "modules/sampler/SfzBank.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<SampleGroup> groups (1);
    groups[0].regions.emplace_back();
    ParseSfzText (juce::String::createStringFromData (data, (int) size), groups);
    return 0;
}
