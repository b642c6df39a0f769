// An older ".opatch" patch file as the patch loader meets it: the bytes written to a file of
// that extension and loaded by name through the shared processor's controller, which reads the
// file as outside text, checks its nesting, parses the XML and imports the modules it names.

#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& controller = tonvexa::fuzz::SharedProcessor().GetController();
    static const juce::File file = appDataFile ({}).getChildFile ("fuzz.opatch");
    if (! file.replaceWithData (data, size))
        return 0;
    std::string message;
    (void) controller.LoadPatch (file.getFullPathName().toStdString(), message);
    tonvexa::fuzz::EndPatchInput();
    return 0;
}
