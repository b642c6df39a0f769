#pragma once

// A "Neural Amp" in its threaded host processor over a real host API, with helpers that drive
// 128-sample blocks while the real worker runs. Blocks wait for the worker (never for a time):
// before block k goes in, block k - 1 has come back from the worker.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/amp/NAMModule.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "tests/NamModelFiles.h"
#include "tests/PatchText.h"
#include "tests/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace tonvexa::test
{
struct NamFixture
{
    static constexpr int kSlot = 6;
    static constexpr int kBlock = 128;

    HostApiFixture host;
    std::unique_ptr<ThreadedModuleHostProcessor> processor;
    NAMModule* module = nullptr;
    DedoridFrame frame;
    std::unique_ptr<PatchNode> settings;

    NamFixture() { ReadLog (*host.api); }
    ~NamFixture() { processor.reset(); }

    // Builds the module with the path and, when given, the settings block text.
    NAMModule& Make (const std::string& path = {}, const std::string& settingsText = {}, FileTree* files = nullptr)
    {
        processor = std::make_unique<ThreadedModuleHostProcessor> (*host.api, "Neural Amp", kSlot);
        LoadData data;
        if (! settingsText.empty())
        {
            settings = ParseBlockText (settingsText);
            data.settings = settings.get();
        }
        data.files = files;
        module = new NAMModule (processor->api, path, data);
        processor->AttachModule (module);
        return *module;
    }

    // Stored parameters into the live block (what the player publishes), the module enabled.
    void Publish (float enable = 1.0f)
    {
        for (int i = 0; i < 8; ++i)
            host.Live()[kSlot][i] = host.Stored()[kSlot][i];
        host.Live()[kSlot][0].StoreValue (enable);
    }

    void SetLive (int index, float value) { host.Live()[kSlot][index].StoreValue (value); }
    void SetStored (int index, float value) { host.Stored()[kSlot][index].StoreValue (value); }

    // Prepared at the rate (the worker starts) and enabled.
    void Start (int rate = 48000)
    {
        Publish();
        processor->PrepareToRun (rate, kBlock);
    }

    // Waits until the worker has returned the previous block (2 x 128 results ready).
    bool WaitForWorker()
    {
        return WaitUntil ([this] { return module->audioQueue->GetNumReadyResult() >= 2 * kBlock; });
    }

    // One block through the processor; with `wait`, first waits for the previous block's result.
    void Process (DedoridAudioBlock& block, bool wait = true)
    {
        if (wait)
        {
            EXPECT_TRUE (WaitForWorker()) << "the worker did not return a block";
        }
        processor->ProcessAudio (block, &frame, nullptr);
    }

    // Fills a mono block with samples value (k * 128 + i) for block k.
    template <typename F>
    static void FillMono (DedoridAudioBlock& block, int k, F value)
    {
        block.sampleCount = kBlock;
        auto* mono = block.MakeMono();
        for (int i = 0; i < MonoBuffer::kCapacity; ++i)
            mono->samples[i] = i < kBlock ? value (k * kBlock + i) : 0.0f;
        block.format = DedoridAudioBlock::Mono;
    }
};

inline float Sine (int n, double frequency = 441.0, double rate = 48000.0, float amplitude = 0.5f)
{
    return amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * frequency * n / rate);
}
} // namespace tonvexa::test
