// The hosted-plug-in module's settings lines from a patch: any text must load without a crash,
// with the state, knob and MIDI settings read into their limits. The module sits around an
// in-process stand-in instance; the patch's archive holds one state file.

#include "patch/ArchiveFileTree.h"
#include "tests/HostedPluginFixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static tonvexa::test::HostedModuleFixture fixture;
    static ArchiveFileTree archive;
    static const bool seeded = archive.WriteFile("plugin 7.bin", "01234567", 8);
    (void) seeded;

    const std::string text(reinterpret_cast<const char*>(data), size);
    auto& module = fixture.Make(std::make_unique<tonvexa::test::StandInPlugin>(2, 2), text.c_str(), &archive);
    const int bend = module.processor->bendRange.load();
    const int pressure = module.processor->pressureMode.load();
    if (bend < 0 || bend > 48 || pressure < 0 || pressure > 2 || module.panelWidth < 2 || module.panelWidth > 8)
        std::abort();
    for (int i = 0; i < ExternalVSTModule::kKnobCount; ++i)
    {
        const int mapping = module.processor->widgetMappings[i].load();
        if (mapping != AbstractMIDIOutputModule::kUnmapped && (mapping < -127 || mapping > 999))
            std::abort();
    }
    fixture.api->TakeNotification();
    return 0;
}
