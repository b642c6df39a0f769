// Arbitrary bytes as a Scala scale text and as a keyboard-mapping text: the parsers must answer
// without crashing or allocating beyond their count limits, and whatever they accept must build
// a table (or be refused) with every entry finite and positive.

#include "modules/midi/ScalaTuning.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    std::string error;
    scala::Scale scale = scala::EqualTemperament12();
    scala::KeyboardMapping mapping = scala::DefaultMapping();
    const bool scaleRead = scala::ParseScale (text, scale, error);
    const bool mappingRead = scala::ParseMapping (text, mapping, error);
    if (scale.tones.size() > (size_t) scala::kMaxCount || mapping.keys.size() > (size_t) scala::kMaxCount)
        std::abort();
    scala::Table table {};
    if ((scaleRead || mappingRead) && scala::BuildTable (scale, mapping, table, error))
        for (double v : table)
            if (! std::isfinite (v) || ! (v > 0.0))
                std::abort();
    return 0;
}
