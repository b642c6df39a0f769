#pragma once

// The main guitar tracker in a player slot of a real host API, driven block by block.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Tonvexa2Module.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "render/MouseState.h"

#include <algorithm>
#include <memory>

class PatchNode;

namespace tonvexa::test
{
struct TrackerFixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 5 };
    std::unique_ptr<Tonvexa2Module> module;
    DedoridAudioBlock block { 256 };
    alignas (16) char loopStorage[64] = {};
    RenderLoop& loop = *reinterpret_cast<RenderLoop*> (loopStorage);
    MouseState mouse;

    explicit TrackerFixture (int mode = 10, bool threaded = false, const PatchNode* settings = nullptr)
    {
        LoadData data;
        data.settings = settings;
        module = std::make_unique<Tonvexa2Module> (slotApi, *engine, mode, threaded, data);
        block.MakeMono();
        Publish();
        api->SetHover (0, -1);
    }

    // The player's hand-off of the stored parameters to the live block.
    void Publish() { Live()[5] = Stored()[5]; }

    float Parameter (int i) { return module->GetParameterValue (i, false); }
    void SetModel (float v)
    {
        module->SetParameterValue (1, v);
        Publish();
    }

    DedoridFrame* Track (const float* samples)
    {
        block.format = DedoridAudioBlock::Mono;
        block.sampleCount = 256;
        std::copy (samples, samples + 256, block.mono->samples);
        return module->TrackBlock256 (&block);
    }
};

} // namespace tonvexa::test
