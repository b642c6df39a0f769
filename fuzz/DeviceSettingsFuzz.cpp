// Settings text into the "MIDI Device" and "Audio Device" modules: Load, Save, the saved text
// loaded again and saved once more (the two saves must agree).
//
// Input: byte 0 chooses the module (bit 0: Audio Device); the rest is the inside of the
// module's settings block.

#include "tests/AudioDeviceFixture.h"
#include "tests/MidiDeviceFixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
template <typename Fixture>
void RoundTrip (const std::string& lines)
{
    std::string first;
    {
        Fixture fixture;
        fixture.Make (lines.c_str());
        first = fixture.SaveText();
    }
    Fixture again;
    again.Make (first.c_str());
    if (again.SaveText() != first)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: JUCE stays up until the process ends.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    if (size == 0)
        return 0;
    const std::string lines (reinterpret_cast<const char*> (data + 1), size - 1);
    if ((data[0] & 1) != 0)
        RoundTrip<tonvexa::test::AudioDeviceFixture> (lines);
    else
        RoundTrip<tonvexa::test::MidiDeviceFixture> (lines);
    return 0;
}
