// Neural amp model files come from anywhere a user downloads them. This target reads arbitrary
// bytes as a model file and, when a model comes out, resets it and runs one block through it,
// so the sizes the file declares are exercised too.

#include "modules/audio/amp/nam/NamDSP.h"
#include "modules/audio/amp/nam/NamModelLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::unique_ptr<nam::DSP> model;
    if (! nam::ParseModel (data, size, model).empty() || model == nullptr)
        return 0;
    model->ResetAndPrewarm (48000.0, 64);
    std::vector<float> input (64, 0.25f), output (64, 0.0f);
    float* in = input.data();
    float* out = output.data();
    model->Process (&in, &out, 64);
    return 0;
}
