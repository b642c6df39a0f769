/*
 * Builds the per-channel chain of gate, model and level smoothing, and the holder that loads one
 * model file into several such chains and keeps their tone stacks. Loading goes from the holder's
 * constructor, through bookmark unpacking when needed, into each unit's Load, and stops at the
 * first refusal. At run time a unit measures its input with the gate trigger, runs the model into
 * its scratch block and applies the gate's gain to the result. Trigger and gain are separate
 * objects joined by a listener, so the trigger has to run first in every block.
 */
#include "modules/audio/amp/NAMPimpl.h"

#include "modules/audio/amp/NAMProcessor.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace nam_pimpl_detail
{
// Starts at 1, so the serial field's default of 0 matches no built holder.
std::atomic<std::uint64_t> nextSerial { 1 };

// Whether the file holds exactly these bytes.
bool HoldsBytes (const juce::File& file, const ByteBuffer& bytes)
{
    // The size is compared first, which spares reading a file that cannot match.
    if (file.getSize() != (juce::int64) bytes.used)
        return false;
    juce::MemoryBlock existing;
    // The empty case is decided before memcmp, which must not be given null pointers even for a
    // length of zero.
    return file.loadFileAsData (existing) && existing.getSize() == (size_t) bytes.used
           && (bytes.used == 0 || std::memcmp (existing.getData(), bytes.data, (size_t) bytes.used) == 0);
}
} // namespace nam_pimpl_detail

// --- channel unit ------------------------------------------------------------------------------

NAMChannelUnit::NAMChannelUnit() : processor (std::make_unique<nam_processor::NAMProcessor>())
{
    gateTrigger.Prepare (kBlock);
    gateGain.Prepare (kBlock);
    gateTrigger.AddListener (&gateGain);
}

NAMChannelUnit::~NAMChannelUnit() = default;

bool NAMChannelUnit::Load (double rate, const std::string& path)
{
    sampleRate = rate;
    blockSize = kBlock;
    // Preparation has to precede LoadModel, which refuses to work without a positive rate and
    // block size.
    processor->Prepare (rate, kBlock);
    processor->RequestClear();
    loaded = false;
    gateTrigger.AddListener (&gateGain);
    loaded = processor->LoadModel (path);
    return loaded;
}

void NAMChannelUnit::UpdateLevels (float input, float output) noexcept
{
    // Each call moves the level one hundredth of the way to its target, so after 100 calls about
    // 37% of the original distance is left. With 0.5 held and 1.0 asked for, the first step gives
    // 0.505, which is sent as 0.2 dB.
    smoothedInput = (float) (0.01 * input + 0.99 * smoothedInput);
    smoothedOutput = (float) (0.01 * output + 0.99 * smoothedOutput);
    // The applied values start at -0.5, outside the parameter range, so the first call sends both
    // levels even if nothing has moved.
    if (smoothedInput != appliedInput)
    {
        appliedInput = smoothedInput;
        processor->SetParameter (1, 40.0f * smoothedInput - 20.0f);
    }
    if (smoothedOutput != appliedOutput)
    {
        appliedOutput = smoothedOutput;
        processor->SetParameter (3, 40.0f * smoothedOutput - 20.0f);
    }
}

void NAMChannelUnit::Process (float* samples, int count)
{
    // The scratch block, the gate buffers and the processor are all sized for kBlock, so samples
    // beyond 128 are left as they came.
    count = std::clamp (count, 0, kBlock);
    dsp::noise_gate::TriggerParams params;
    params.time = 0.01;
    params.threshold = gateThreshold;
    params.ratio = 0.1;
    params.openTime = 0.005;
    params.holdTime = 0.01;
    params.closeTime = 0.05;
    gateTrigger.SetParams (params, sampleRate);
    // The trigger reads the samples before the processor scales them in place, so the input level
    // does not shift the gate's threshold.
    gateTrigger.Process (samples, count);
    // Without a model the processor leaves its output buffer as it finds it apart from scaling, so
    // these zeros are what makes the channel silent.
    std::fill (std::begin (scratch), std::end (scratch), 0.0f);
    processor->Process (samples, scratch, count);
    gateGain.Process (scratch, count);
    std::copy (scratch, scratch + count, samples);
}

// --- holder --------------------------------------------------------------------------------------

NAMPimpl::NAMPimpl (int channels, double rate, const std::string& path)
    : channelCount (std::clamp (channels, 0, kUnitCount)),
      sampleRate (rate),
      serial (nam_pimpl_detail::nextSerial.fetch_add (1)),
      basicStacks { BasicNamToneStack (rate), BasicNamToneStack (rate) },
      circuitStacks { ToneStack (rate, 0), ToneStack (rate, 0) }
{
    std::string file = path;
    if (endsWith (path, ".bookmark", true))
    {
        std::string unpacked;
        if (auto error = UnpackBookmark (path, unpacked); ! error.empty())
        {
            loadError = std::move (error);
            return;
        }
        file = unpacked;
    }
    modelFile = file;
    // Every unit reads the same file: once one has refused it the others would only repeat
    // the refusal (and its log lines); they stay unloaded.
    for (int c = 0; c < channelCount; ++c)
        if (! units[c].Load (rate, file))
        {
            loadError = units[c].processor->GetLoadError();
            break;
        }
}

NAMPimpl::~NAMPimpl() = default;

bool NAMPimpl::IsLoaded() const noexcept
{
    // With no channels the loop below would find nothing unloaded and answer true.
    if (channelCount <= 0)
        return false;
    for (int c = 0; c < channelCount; ++c)
        if (! units[c].loaded)
            return false;
    return true;
}

void NAMPimpl::ChooseToneStacks (int choice, float bass, float middle, float treble) noexcept
{
    const int preset = tone_stack::PresetOfChoice (choice);
    for (int c = 0; c < kToneStackChannels; ++c)
    {
        AbstractToneStack* chosen = nullptr;
        if (choice == 1)
        {
            // Assigning a fresh stack into the existing slot discards the old filter state, and
            // the pointer published below stays within this holder.
            basicStacks[c] = BasicNamToneStack (sampleRate);
            chosen = &basicStacks[c];
        }
        else if (preset >= 0)
        {
            circuitStacks[c] = ToneStack (sampleRate, preset);
            chosen = &circuitStacks[c];
        }
        if (chosen != nullptr)
        {
            chosen->SetBass (bass);
            chosen->SetMiddle (middle);
            chosen->SetTreble (treble);
        }
        // Stays null when the choice is neither 1 nor mapped to a preset, which means no tone
        // stack.
        toneStacks[c] = chosen;
    }
}

// --- bookmarks -----------------------------------------------------------------------------------

std::string UnpackBookmark (const std::string& bookmarkPath, std::string& unpacked)
{
    ByteBuffer bytes;
    if (auto error = readAppDataFile (bookmarkPath, bytes); ! error.empty())
        return error;
    const juce::File bookmark (juce::String::fromUTF8 (bookmarkPath.c_str()));
    const auto stem = bookmark.getFileNameWithoutExtension();
    const juce::File folder (juce::String::fromUTF8 (getAppDataFolder ("Temp").c_str()));
    for (int n = 1; n < 1000; ++n)
    {
        const auto name = n == 1 ? stem + ".nam" : stem + " (" + juce::String (n) + ").nam";
        const auto target = folder.getChildFile (name);
        if (target.exists())
        {
            // A folder or a file with other contents keeps its name and the next number is tried.
            if (! target.existsAsFile() || ! nam_pimpl_detail::HoldsBytes (target, bytes))
                continue;
            unpacked = target.getFullPathName().toStdString();
            return {};
        }
        const auto path = target.getFullPathName().toStdString();
        if (auto error = installAppDataFile (path, bytes, false); ! error.empty())
            return error;
        unpacked = path;
        return {};
    }
    return "no free name for " + stem.toStdString() + ".nam in the Temp folder";
}
