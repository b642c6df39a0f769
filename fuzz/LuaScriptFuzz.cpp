// Script text from outside (a ".lua" file beside a patch, or inside a zip) through the Lua
// module: loading in the sandbox, Initialize, the texture and shader lists, then ten blocks
// with a Render request each. Whatever the text does, the module must either run or stop with
// its error flag, and the panel's status text must be readable. The pool and the recording
// buffers of one input's module serve the next (as on a patch reload), so an input costs the
// script's own work, not mapping 30 MB.

#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "modules/script/LuaModule.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& host = tonvexa::fuzz::SharedEngineHost();
    static SecretModuleAPI api { *host.api, 3 };
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("tonvexa-lua-fuzz")
                                       .getChildFile ("script.lua");
    static const bool folderMade = file.getParentDirectory().createDirectory().wasOk();
    (void) folderMade;
    // Written in place (no temporary file and rename per input).
    if (auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb"))
    {
        if (size > 0)
            std::fwrite (data, 1, size, out);
        std::fclose (out);
    }

    LuaModule module (api, file.getFullPathName().toStdString(), LoadData {});
    DedoridFrame frame;
    frame.Clear();
    frame.AddVoice (1001, 0, 40, 50.0f, 0);
    DedoridAudioBlock block (128);
    block.MakeMono();
    LuaSprite record;
    for (int i = 0; i < 10; ++i)
    {
        module.RequestRender (4.0f, 0.5f, 0.5f, i % 2);
        auto* out = module.Process (&frame);
        if (out == nullptr || out->voiceCount < 0 || out->voiceCount > DedoridFrame::kMaxAddedVoices)
            std::abort();
        module.ProcessAudio (&block, out);
        while (module.TakeSprite (record))
        {
        }
        module.TakeLastCommand();
    }
    module.StatusText();
    if (module.Sandbox() != nullptr && module.Sandbox()->MemoryUsed() > ScriptLimits::kMemoryCapBytes + (16u << 20))
        std::abort();
    return 0;
}
