// The settings blocks of the "Modulators" and "Code" modules from a patch: each module's Load
// on the text, then its Save loaded into a fresh module. Modulators keep their level inputs,
// WOBBLE nodes their table, and the second save equals the first; the code module keeps a kind
// of 0 or 1 and its parameters in 0..1.

#include "hosting/CodeModule.h"
#include "tests/ModulatorsFixture.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void CheckModulators (tonvexa::test::ModulatorsFixture& f)
{
    for (int i = 0; i < ModulatorsModule::kModulatorCount; ++i)
    {
        const auto& node = f.module->Modulator (i);
        for (int k = 0; k < 4; ++k)
            if (node.inputs[k] != &f.Stored()[ModulatorsModule::LevelParameter (i, k)])
                std::abort();
        if (node.type == ModulationNode::Wobble && node.table != f.module->NoiseTable())
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: JUCE stays up until the process ends.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    const std::string text (reinterpret_cast<const char*> (data), size);
    {
        tonvexa::test::ModulatorsFixture f;
        f.Make (&text);
        CheckModulators (f);
        const std::string saved = f.SaveText();
        tonvexa::test::ModulatorsFixture g;
        g.Make (&saved);
        CheckModulators (g);
        if (g.SaveText() != saved)
            std::abort();
    }
    {
        tonvexa::test::SlotFixture f (8);
        LoadData load;
        load.settings = f.Settings (text);
        CodeModule module (*f.api, load);
        if (module.GetKind() != CodeModule::PianoType && module.GetKind() != CodeModule::HoldChord)
            std::abort();
        for (int p : { CodeModule::kReleaseParameter, CodeModule::kSwitchParameter })
        {
            const auto& node = f.Stored (8)[p];
            if (node.type != ModulationNode::Link && ! (node.levelA >= 0.0f && node.levelA <= 1.0f))
                std::abort();
        }
        ByteBuffer out;
        module.Save (out);
    }
    return 0;
}
