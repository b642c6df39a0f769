// The audio thread of the reverb and the cabinet: no allocation, free or blocking call in steady
// state (taking a new processor included), and impulse responses swapped while blocks run on
// another thread without any processor being destroyed on that thread.

#include "modules/audio/convolution/ConvolverModule.h"
#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/ReverbModule.h"
#include "tests/CaseLabel.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace convolution_realtime_tests
{
using tonvexa::test::ConvolutionModuleFixture;

// Checks that processing blocks neither allocates, frees nor waits, and that replaced processors
// are destroyed on the message thread. The first test does it on one thread, with a new response
// already waiting when counting begins. The second runs both modules on an audio thread of its own
// while the test thread loads responses and runs the message loop. Destructions collects the
// thread of each destroyed processor through an observer, which has to be set before the swaps and
// removed before the modules go.
struct AllocationCase
{
    const char* label;
    bool reverb;
    int fileChannels; // 0: a generated response
};

class ConvolutionAllocations : public ::testing::TestWithParam<AllocationCase>
{
};

TEST_P (ConvolutionAllocations, NoneAfterWarmUpAlsoWhenANewProcessorIsTaken)
{
    const auto& c = GetParam();
    ConvolutionModuleFixture f;
    std::unique_ptr<FileBasedDedoridModule> module;
    if (c.reverb)
        module = std::make_unique<ReverbModule> (f.slotApi, LoadData {});
    else
        module = std::make_unique<ConvolverModule> (f.slotApi, LoadData {});
    // Parameter 0 is the cabinet's switch and the reverb's DRY / WET. Left at its starting value
    // of 0 the cabinet would only pass its input, and the convolution would not be measured.
    f.slotApi.SetParameterValue (0, 0, 1.0f);
    f.PublishLive();
    if (c.fileChannels > 0)
        module->LoadFile (
            f.WriteImpulseResponse ("alloc.wav", c.fileChannels, 44100.0, 30000).getFullPathName().toStdString());

    std::vector<float> left (128), right (128);
    juce::Random random (9);
    // The vectors are sized once outside, so filling them again within the counted stretch
    // allocates nothing.
    auto block = [&] {
        for (int i = 0; i < 128; ++i)
        {
            left[(size_t) i] = random.nextFloat() - 0.5f;
            right[(size_t) i] = random.nextFloat() - 0.5f;
        }
        f.Fill (left, right);
        module->ProcessAudio (&f.block, nullptr);
    };
    // The warm-up also covers one-time work, such as the block making its stereo buffer on first
    // use.
    for (int i = 0; i < 20; ++i)
        block();

    // A new response is waiting when the counted blocks start: the first one takes it.
    if (c.fileChannels > 0)
        module->LoadFile (
            f.WriteImpulseResponse ("alloc2.wav", c.fileChannels, 44100.0, 20000).getFullPathName().toStdString());
    else
        module->LoadFile ("4242");
    std::size_t allocations = 0, frees = 0, waits = 0;
    {
        tonvexa::test::AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            block();
        // The figures are copied out before the counter's scope ends, so that whatever the checks
        // below allocate is not counted.
        allocations = counter.count();
        frees = counter.frees();
        waits = counter.waits();
    }
    EXPECT_EQ (allocations, 0u) << c.label;
    EXPECT_EQ (frees, 0u) << c.label;
    EXPECT_EQ (waits, 0u) << c.label; // no lock, wait or sleep
}

// Between them the cases cover a generated response in both modules, a file with one channel and a
// file with two.
INSTANTIATE_TEST_SUITE_P (Modules, ConvolutionAllocations,
                          ::testing::Values (AllocationCase { "reverb_generated_stereo", true, 0 },
                                             AllocationCase { "reverb_mono_file", true, 1 },
                                             AllocationCase { "cabinet_generated_mono", false, 0 },
                                             AllocationCase { "cabinet_stereo_file", false, 2 }),
                          tonvexa::test::CaseLabel());

// Where processors are destroyed.
struct Destructions
{
    // The observer is a plain function without a context argument, so the record it writes to has
    // to be reachable statically.
    static Destructions& Get()
    {
        static Destructions instance;
        return instance;
    }
    std::mutex lock;
    std::vector<std::thread::id> threads;

    // Runs on whichever thread destroys the processor, hence the lock. The pointer is left unused,
    // as only the thread matters.
    static void Record (const ConvolverProcessor*)
    {
        auto& d = Get();
        const std::lock_guard<std::mutex> hold (d.lock);
        d.threads.push_back (std::this_thread::get_id());
    }
};

TEST (ConvolutionHandOver, ResponsesSwappedWhileBlocksRunAreFreedOffTheAudioThread)
{
    ConvolutionModuleFixture f;
    ReverbModule reverb (f.slotApi, LoadData {});
    ConvolverModule cabinet (f.slotApi, LoadData {});
    f.slotApi.SetParameterValue (0, 0, 1.0f);
    f.PublishLive();
    {
        // Held in its own scope: Record takes the same lock, so it must be free again before
        // processors are destroyed.
        const std::lock_guard<std::mutex> hold (Destructions::Get().lock);
        Destructions::Get().threads.clear();
    }
    ConvolverProcessor::SetDestructionObserver (&Destructions::Record);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> audioAllocations { 0 }, audioFrees { 0 }, audioWaits { 0 };
    // Not atomic: the audio thread writes it and the test reads it only after join, which orders
    // the two.
    std::thread::id audioThread;
    std::thread audio ([&] {
        audioThread = std::this_thread::get_id();
        DedoridAudioBlock block (128);
        block.MakeStereo(); // the block's buffer is made on its first use
        juce::Random random (1);
        // Made after the block's buffer, so that only the loop is counted.
        tonvexa::test::AllocationCounter counter;
        while (running.load())
        {
            auto* stereo = block.MakeStereo();
            for (int i = 0; i < 128; ++i)
                stereo->left[i] = stereo->right[i] = random.nextFloat() - 0.5f;
            reverb.ProcessAudio (&block, nullptr);
            cabinet.ProcessAudio (&block, nullptr);
            ++blocks;
        }
        audioAllocations = counter.count();
        audioFrees = counter.frees();
        audioWaits = counter.waits();
    });

    // The loading side: new responses while the blocks run, the message loop between them.
    while (blocks.load() < 10)
        std::this_thread::yield();
    // Each round uses a seed not used before, so each load replaces one processor per module.
    for (int i = 0; i < 25; ++i)
    {
        reverb.LoadFile (std::to_string (1000 + i));
        cabinet.LoadFile (std::to_string (5000 + i));
        f.RunMessages (5);
    }
    // Twenty more blocks give the audio thread time to take the last responses before it stops.
    const int before = blocks.load();
    while (blocks.load() < before + 20)
        std::this_thread::yield();
    running = false;
    audio.join();
    // Retired processors are freed by the message loop, so it is run until none is left, for at
    // most about a second.
    for (int i = 0; i < 100 && (reverb.GetPlayer().GetRetiredCount() > 0 || cabinet.GetPlayer().GetRetiredCount() > 0);
         ++i)
        f.RunMessages (10);
    // The processors still in use die with the modules at the end of the test and must not be
    // recorded.
    ConvolverProcessor::SetDestructionObserver (nullptr);

    EXPECT_EQ (audioAllocations.load(), 0u);
    EXPECT_EQ (audioFrees.load(), 0u);
    EXPECT_EQ (audioWaits.load(), 0u); // no lock, wait or sleep on the audio thread
    EXPECT_EQ (reverb.GetPlayer().GetRetiredCount(), 0);
    EXPECT_EQ (cabinet.GetPlayer().GetRetiredCount(), 0);
    const std::lock_guard<std::mutex> hold (Destructions::Get().lock);
    // 25 rounds for two modules. Per module the first processor and the next 24 are gone, while
    // the last one is still held.
    EXPECT_EQ (Destructions::Get().threads.size(), 50u);
    for (const auto id : Destructions::Get().threads)
    {
        EXPECT_NE (id, audioThread);
        EXPECT_EQ (id, std::this_thread::get_id()); // the message thread
    }
}
} // namespace convolution_realtime_tests
