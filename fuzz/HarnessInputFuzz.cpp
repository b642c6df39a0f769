// Bytes as the harness's input file through ReadHarnessInput, as the harness reads it: any
// bytes must read or fail with a text, never ask for more memory than the file can hold
// (a read input has no more frames per channel than the file has bytes). The file goes to the
// run's scratch data folder.
#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"
#include "tools/harness/HarnessInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::UseScratchDataFolder();
    const auto file = appDataFile ("harness-input.wav");
    file.replaceWithData (data, size);
    std::vector<std::vector<float>> channels;
    double rate = 0.0;
    const std::string error = tonvexa::harness::ReadHarnessInput (file, channels, rate);
    if (error.empty() && (channels.empty() || channels.size() > 8 || channels.front().size() > size))
        std::abort();
    return 0;
}
