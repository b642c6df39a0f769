#pragma once

// Test processors for the player and slot tests: every abstract operation answered, with
// counters for what the tests watch.

#include "engine/ProcessorSlot.h"
#include "framework/DedoridFrame.h"
#include "framework/ModuleHostProcessor.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tonvexa::test
{
// Stand-ins for the host API and load data, which the test processors and factories never read.
alignas (64) inline unsigned char unusedStorage[256] {};
inline ModuleAPI& UnusedApi() { return *reinterpret_cast<ModuleAPI*> (unusedStorage); }
inline const LoadData& UnusedLoadData() { return *reinterpret_cast<const LoadData*> (unusedStorage); }

// A processor with every abstract operation answered; tests override what they watch.
class TestProcessor : public VSTHostProcessor
{
public:
    std::string GetName() override { return "test"; }
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return {}; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return 0; }
    std::string GetParameterName (int) override { return {}; }
    double GetParameterValue (int) override { return 0.0; }
    void SetParameterValue (int, double) override {}
    int LoadState (const void*, int) override { return 0; }
};


class CountingProcessor : public TestProcessor
{
public:
    std::vector<std::pair<int, int>> prepares;
    int releases = 0;
    int frames = 0;
    DedoridFrame* lastFrame = reinterpret_cast<DedoridFrame*> (1);
    bool accepts = true;
    std::atomic<std::thread::id>* destroyedOn = nullptr;

    ~CountingProcessor() override
    {
        if (destroyedOn != nullptr)
            destroyedOn->store (std::this_thread::get_id());
    }
    void PrepareToRun (int rate, int count) override
    {
        prepares.emplace_back (rate, count);
        preparedOn = std::this_thread::get_id();
    }
    std::thread::id preparedOn;
    void Release() override { ++releases; }
    bool Load (const LoadData&) override { return accepts; }
    DedoridFrame* ProcessFrame (DedoridFrame* in) noexcept override
    {
        ++frames;
        return nullptr;
    }
    DedoridFrame* ProcessAudio (DedoridAudioBlock&, DedoridFrame* frame, ChainContext*) noexcept override
    {
        ++audioBlocks;
        lastFrame = frame;
        return frame;
    }
    int audioBlocks = 0;
};

class EditorProcessor : public TestProcessor
{
public:
    bool HasEditor() override { return hasEditor; }
    bool hasEditor = true;
};

class TestWindow : public juce::Component
{
public:
    explicit TestWindow (ProcessorSlot& s) : slot (s) {}
    ~TestWindow() override { slot.OnWindowClosed (333, 444); }
    void broughtToFront() override { ++fronts; }
    ProcessorSlot& slot;
    int fronts = 0;
};
// A processor without a module, as the built-in pianos are, for the parameter views: `count`
// parameters named "P1", "P2", ... (or after `parameterPrefix`), stored atomically because a
// view sets them on the GL thread while the audio thread reads them, each SetParameterValue
// counted; one parameter may be hidden and the layout list replaced.
class ParameterProcessor : public TestProcessor
{
public:
    static constexpr int kMaxParameters = 64;

    ParameterProcessor (std::string nameToUse, int countToUse, double initial = 0.25)
        : name (std::move (nameToUse)), count (countToUse)
    {
        for (auto& v : values)
            v.store (initial);
    }
    std::string GetName() override { return name; }
    int GetNumParameters() override { return count; }
    std::string GetParameterName (int index) override { return parameterPrefix + std::to_string (index + 1); }
    double GetParameterValue (int index) override { return values[(size_t) index].load(); }
    void SetParameterValue (int index, double value) override
    {
        values[(size_t) index].store (value);
        sets.fetch_add (1);
    }
    void GetParameterRange (int index, double& minimum, double& maximum, double& step, bool& hidden) override
    {
        minimum = 0.0;
        maximum = 1.0;
        step = 0.01;
        hidden = index == hiddenParameter;
    }
    void GetParameterLayout (int columns, std::vector<int>& out) override
    {
        if (layout.has_value())
            out.insert (out.end(), layout->begin(), layout->end());
        else
            TestProcessor::GetParameterLayout (columns, out);
    }

    std::string name;
    int count;
    std::string parameterPrefix = "P";
    std::array<std::atomic<double>, kMaxParameters> values;
    std::atomic<int> sets { 0 };
    int hiddenParameter = -1;
    std::optional<std::vector<int>> layout; // none: the default layout
};

} // namespace tonvexa::test
