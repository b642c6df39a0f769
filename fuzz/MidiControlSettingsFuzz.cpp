// The "MIDI Control" module's outside texts: its settings lines from a patch (Load) and its
// preferences file (LoadPreferences), the input read both ways. Rows stay valid rows, the
// patch-step CCs stay within 1..127, and a save writes a text that loads again.

#include "tests/MidiControlFixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: JUCE stays up until the process ends.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    const std::string text (reinterpret_cast<const char*> (data), size);
    tonvexa::test::MidiControlFixture fixture (juce::AudioProcessor::wrapperType_VST3, { "Keys", "Pedal" });
    if (! tonvexa::test::MidiControlFixture::WritePreferences ("Preferences/midicontroldaw.txt", text).empty())
        return 0;
    fixture.Make (text.c_str());
    auto check = [&fixture] {
        auto& module = *fixture.module;
        for (int row = 0; row < MIDIControlModule::kRowCount; ++row)
        {
            const auto& node = module.GetRow (row);
            if (node.type == ModulationNode::Controller
                && (node.period < 1 || node.period > 127 || node.source == nullptr))
                std::abort();
        }
        const int previous = module.GetProcessor().previousCC.load();
        const int next = module.GetProcessor().nextCC.load();
        if (previous < 1 || previous > 127 || next < 1 || next > 127)
            std::abort();
    };
    check();
    const auto saved = fixture.SaveText();
    fixture.module.reset();
    fixture.Make (saved.c_str());
    check();
    return 0;
}
