#include "app/Tv2AudioProcessor.h"

#include "app/HalfBandConverters.h"
#include "app/PatchCommands.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessorEditor.h"
#include "app/TvLookAndFeel.h"
#include "engine/DedoridEngine.h"
#include "engine/ExternalAudioSystem.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/RealtimeThread.h"
#include "patch/OutsideText.h"

#include <cmath>
#include <cstring>

namespace tv2_audio_processor_detail
{
// The first processor made in the process gets 0, each further one the next number.
static std::atomic<int> instanceCounter { 0 };

// Room for the largest host block's samples plus one carried sample.
constexpr int workSize = Tv2AudioProcessor::maxHostBlock + 8;

// "Tonvexa 3" -> "Tonvexa": a trailing whole number is cut before the last blank.
static juce::String StripEditionNumber (const juce::String& name)
{
    const auto lastBlank = name.lastIndexOfChar (' ');
    if (lastBlank < 0)
        return name;
    const auto tail = name.substring (lastBlank + 1);
    if (tail.isNotEmpty() && tail.containsOnly ("0123456789") && tail.getIntValue() >= 1)
        return name.substring (0, lastBlank);
    return name;
}

// One of the nine automation parameters; reaches the engine as control change n.
class TvAudioProcessorParameter final : public juce::AudioProcessorParameter
{
public:
    TvAudioProcessorParameter (Tv2AudioProcessor& owner, int number)
        : AudioProcessorParameter (number), processor (owner), n (number)
    {
    }

    float getValue() const override { return processor.GetAutomationValue (n); }
    // [any host thread]
    void setValue (float value) override { processor.SetAutomationValue (n, value); }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override
    {
        return (maximumLength < 7 ? "p" : "param ") + juce::String (n);
    }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

private:
    Tv2AudioProcessor& processor;
    const int n;
};
} // namespace tv2_audio_processor_detail

// --- SampleFifo ---------------------------------------------------------------------------------

SampleFifo::SampleFifo (int numCells)
    : fifo (numCells), cells ((size_t) numCells, 0.0f)
{
}

int SampleFifo::Write (const float* samples, int n) noexcept
{
    const auto scope = fifo.write (juce::jmax (0, n));
    if (scope.blockSize1 > 0)
        std::memcpy (cells.data() + scope.startIndex1, samples, (size_t) scope.blockSize1 * sizeof (float));
    if (scope.blockSize2 > 0)
        std::memcpy (cells.data() + scope.startIndex2, samples + scope.blockSize1, (size_t) scope.blockSize2 * sizeof (float));
    return scope.blockSize1 + scope.blockSize2;
}

int SampleFifo::WriteZeros (int n) noexcept
{
    const auto scope = fifo.write (juce::jmax (0, n));
    std::fill_n (cells.data() + scope.startIndex1, scope.blockSize1, 0.0f);
    std::fill_n (cells.data() + scope.startIndex2, scope.blockSize2, 0.0f);
    return scope.blockSize1 + scope.blockSize2;
}

int SampleFifo::Read (float* samples, int n) noexcept
{
    const auto scope = fifo.read (juce::jmax (0, n));
    if (samples != nullptr)
    {
        if (scope.blockSize1 > 0)
            std::memcpy (samples, cells.data() + scope.startIndex1, (size_t) scope.blockSize1 * sizeof (float));
        if (scope.blockSize2 > 0)
            std::memcpy (samples + scope.blockSize1, cells.data() + scope.startIndex2, (size_t) scope.blockSize2 * sizeof (float));
    }
    return scope.blockSize1 + scope.blockSize2;
}

// --- Tv2AudioProcessor --------------------------------------------------------------------------

juce::AudioProcessor::BusesProperties Tv2AudioProcessor::MakeBuses (int inputWidth)
{
    const auto input = inputWidth == 2   ? juce::AudioChannelSet::stereo()
                       : inputWidth == 8 ? juce::AudioChannelSet::octagonal()
                                         : juce::AudioChannelSet::mono();
    return juce::AudioProcessor::BusesProperties()
        .withInput ("Input", input, true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

Tv2AudioProcessor::Tv2AudioProcessor (int inputWidth)
    : AudioProcessor (MakeBuses (inputWidth))
{
    using namespace tv2_audio_processor_detail;

    const juce::String productName = "Tonvexa 3";
    // This build's name carries no host-edition suffix, so both forms are the same.
    const auto folderForm = StripEditionNumber (productName);
    const auto productForm = StripEditionNumber (productName);
    controller = std::make_unique<TonvexaInterface> (folderForm, productForm, "3.0.75", (int) wrapperType,
                                                     juce::String(), instanceCounter++, juce::String());

    scratch.assign ((size_t) workSize, 0.0f);
    pairedInput.assign ((size_t) workSize, 0.0f);
    upsampled.assign ((size_t) workSize, 0.0f);
    for (int i = 0; i < numInputFifos; ++i)
        inputFifos.push_back (std::make_unique<SampleFifo> (fifoCells));
    outputLeft = std::make_unique<SampleFifo> (fifoCells);
    outputRight = std::make_unique<SampleFifo> (fifoCells);
    engineInput.setSize (juce::jmax (numInputFifos, getTotalNumInputChannels()), engineBlock);
    engineOutput = std::make_unique<StereoBuffer>();
    pendingMidi.ensureSize ((size_t) pendingMidiBytes);

    controller->LoadPatchSettingsAndMIDIControl();

    for (int n = 1; n <= numParameters; ++n)
    {
        addParameter (new TvAudioProcessorParameter (*this, n));
        automationFlags[(size_t) n - 1].exchange (0);
        automationValues[(size_t) n - 1].exchange (0.0f);
    }
}

Tv2AudioProcessor::~Tv2AudioProcessor()
{
    controller->Teardown();
    // The framework keeps no dangling default: it falls back to its own look.
    if (lookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
    upsamplerRight.reset();
    upsamplerLeft.reset();
    for (auto& decimator : decimators)
        decimator.reset();
    controller.reset();
}

juce::AudioProcessorEditor* Tv2AudioProcessor::createEditor()
{
    if (lookAndFeel == nullptr)
    {
        lookAndFeel = std::make_unique<TvLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
        // The framework keeps every typeface it has looked up: a font name asked for before
        // this look was installed would keep the fallback it found then.
        juce::Typeface::clearTypefaceCache();
    }
    auto* editor = new Tv2AudioProcessorEditor (*this);
    controller->SetEditor (editor);
    return editor;
}

void Tv2AudioProcessor::SetAutomationValue (int n, float value) noexcept
{
    if (n < 1 || n > numParameters)
        return;
    // The value first, then the flag: processBlock clears the flag before it reads the
    // value, so a change that lands in between is sent with the next block.
    automationValues[(size_t) n - 1].exchange (value);
    automationFlags[(size_t) n - 1].exchange (1);
}

void Tv2AudioProcessor::ResetQueues() noexcept
{
    for (auto& fifo : inputFifos)
        fifo->Reset();
    outputLeft->Reset();
    outputRight->Reset();
    latencyHistory.fill (0.0f);
    hasCarriedInput = false;
    hasCarriedOutput = false;
}

void Tv2AudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    hostRate = (int) std::floor (sampleRate + 0.5);
    unsupportedRate = false;
    ResetQueues();
    engineInput.setSize (juce::jmax (numInputFifos, getTotalNumInputChannels()), engineBlock, false, false, true);

    if (hostRate <= 48000)
    {
        controller->PrepareToPlay (sampleRate, samplesPerBlock);
    }
    else
    {
        controller->PrepareToPlay (sampleRate * 0.5, samplesPerBlock / 2);
        upsamplerLeft = std::make_unique<HalfBandUpsampler>();
        upsamplerRight = std::make_unique<HalfBandUpsampler>();
        for (auto& decimator : decimators)
            decimator = std::make_unique<HalfBandDecimator>();
    }

    if (! IsRunnableRate (hostRate))
    {
        // The player works at 44.1 to 48 kHz only, reached directly or by halving 88.2 and
        // 96 kHz. Below, the road would give silence without a word; at other rates above
        // 48 kHz the samples would reach it unconverted (wrong pitch). The processor stays
        // silent and says why, once per prepare.
        unsupportedRate = true;
        controller->Log ("Unsupported sample rate");
        controller->Notify ("Unsupported sample rate");
    }
}

void Tv2AudioProcessor::releaseResources()
{
    controller->ReleaseResources();
    ResetQueues();
    hostRate = 0;
    unsupportedRate = false;
    for (auto& decimator : decimators)
        decimator.reset();
    upsamplerLeft.reset();
    upsamplerRight.reset();
}

bool Tv2AudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layout.outputBuses.getReference (0);
    if (! output.isDisabled() && output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return ! layout.inputBuses.isEmpty() && layout.inputBuses.getReference (0).size() >= 1;
}

void Tv2AudioProcessor::memoryWarningReceived()
{
    controller->Log ("Warning: Too high memory usage", true);
}

void Tv2AudioProcessor::WriteInput (const juce::AudioBuffer<float>& buffer, int numSamples, int ins) noexcept
{
    const int channels = juce::jmin (ins, buffer.getNumChannels(), numInputFifos);

    if (! IsConvertingRate())
    {
        if (ins >= 1)
            for (int l = 0; l < channels; ++l)
                inputFifos[(size_t) l]->Write (buffer.getReadPointer (l), numSamples);
        else
            inputFifos[0]->WriteZeros (numSamples);
        return;
    }

    // Halved rate: pairs of input samples become one. An odd sample left over waits for
    // the next block, so odd host blocks lose nothing.
    const int total = numSamples + (hasCarriedInput ? 1 : 0);
    const int pairs = total / 2;
    const bool carryNext = (total % 2) != 0;

    if (ins < 1)
    {
        inputFifos[0]->WriteZeros (pairs);
        hasCarriedInput = carryNext;
        return;
    }

    for (int l = 0; l < channels; ++l)
    {
        const float* source = buffer.getReadPointer (l);
        int w = 0;
        if (hasCarriedInput)
            pairedInput[(size_t) w++] = carriedInput[(size_t) l];
        const int fromBuffer = 2 * pairs - w;
        std::copy_n (source, fromBuffer, pairedInput.data() + w);
        decimators[(size_t) l]->Process (scratch.data(), pairedInput.data(), pairs);
        inputFifos[(size_t) l]->Write (scratch.data(), pairs);
        if (carryNext)
            carriedInput[(size_t) l] = source[numSamples - 1];
    }
    hasCarriedInput = channels > 0 && carryNext;
}

void Tv2AudioProcessor::ReadOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels < 1)
        return;

    if (! IsConvertingRate())
    {
        if (outputLeft->GetNumReady() >= numSamples)
        {
            outputLeft->Read (buffer.getWritePointer (0), numSamples);
            if (channels >= 2)
                outputRight->Read (buffer.getWritePointer (1), numSamples);
        }
        return;
    }

    // Doubled rate: each engine sample gives two output samples. The second half of a pair
    // that does not fit this block opens the next one.
    const int carried = hasCarriedOutput ? 1 : 0;
    const int needed = (numSamples - carried + 1) / 2;
    if (outputLeft->GetNumReady() < needed)
        return;

    const int produced = 2 * needed;
    const int used = numSamples - carried;
    for (int ch = 0; ch < juce::jmin (channels, 2); ++ch)
    {
        auto& fifo = ch == 0 ? *outputLeft : *outputRight;
        auto& upsampler = ch == 0 ? *upsamplerLeft : *upsamplerRight;
        fifo.Read (scratch.data(), needed);
        upsampler.Process (upsampled.data(), scratch.data(), needed);
        float* out = buffer.getWritePointer (ch);
        if (carried != 0)
            out[0] = carriedOutput[ch];
        std::copy_n (upsampled.data(), used, out + carried);
        if (produced > used)
            carriedOutput[ch] = upsampled[(size_t) produced - 1];
    }
    hasCarriedOutput = produced > used;
}

bool Tv2AudioProcessor::AddPendingMidi (const juce::uint8* bytes, int size, int position) noexcept
{
    // The buffer's storage was reserved at construction: an event that would need more is
    // dropped and counted, never allocated for. An event takes its bytes, its position and
    // its size.
    const int needed = size + (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    if (size <= 0 || pendingMidi.data.size() + needed > pendingMidiBytes)
    {
        droppedMidi.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    return pendingMidi.addEvent (bytes, size, position);
}

void Tv2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Code shared with other threads (the host API's log) takes its path that never waits.
    const RealtimeThreadScope realtime;
    const int numSamples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    auto& engine = *controller->GetEngine();
    auto& info = engine.GetHostBlockInfo();

    info.blockSize.exchange (numSamples);
    info.inputChannels.exchange (ins);
    info.outputChannels.exchange (outs);
    // Read once per host block (the wrappers set it from the host's process mode): offline,
    // modules wait for their workers within the block.
    info.nonRealtime.exchange (isNonRealtime() ? 1 : 0);

    if (numSamples == 0 || numSamples > maxHostBlock)
        return;

    if (unsupportedRate)
    {
        buffer.clear();
        midi.clear();
        return;
    }

    WriteInput (buffer, numSamples, ins);

    // Host MIDI joins the pending MIDI at the position of its last event: only control
    // changes and program changes reach the engine, and sample positions are not kept.
    const int lastTime = pendingMidi.isEmpty() ? 0 : pendingMidi.getLastEventTime();
    for (const auto metadata : midi)
        AddPendingMidi (metadata.data, metadata.numBytes, lastTime);

    for (int n = 1; n <= numParameters; ++n)
    {
        // Clear the flag before reading the value: a change arriving meanwhile sets the
        // flag again and goes out with the next block.
        if (automationFlags[(size_t) n - 1].exchange (0) != 0)
        {
            const float v = automationValues[(size_t) n - 1].load();
            const int value = juce::jlimit (0, 127, (int) std::floor (v * 127.0f + 0.5f));
            const auto change = juce::MidiMessage::controllerEvent (1, n, value);
            AddPendingMidi (change.getRawData(), change.getRawDataSize(), 0);
        }
    }

    auto* bridge = controller->GetExternalAudioSystem();
    const int engineChannels = ins >= 2 ? ins : 1;
    const int readable = juce::jmin (channels, engineChannels, numInputFifos);
    while (inputFifos[0]->GetNumReady() >= engineBlock)
    {
        engineInput.setSize (engineChannels, engineBlock, false, false, true);
        engineInput.clear();
        for (int m = 0; m < readable; ++m)
            inputFifos[(size_t) m]->Read (engineInput.getWritePointer (m), engineBlock);
        if (readable == 0)
            inputFifos[0]->Read (nullptr, engineBlock);

        auto& out = *engineOutput;
        out.sampleCount = engineBlock;
        std::fill (std::begin (out.left), std::end (out.left), 0.0f);
        std::fill (std::begin (out.right), std::end (out.right), 0.0f);
        bridge->ProcessBlock (engineInput, out, pendingMidi, getPlayHead());
        pendingMidi.clear();

        const int produced = juce::jlimit (0, MonoBuffer::kCapacity, (int) out.sampleCount);
        outputLeft->Write (out.left, produced);
        outputRight->Write (out.right, produced);
    }

    for (int l = 0; l < juce::jmin (outs, channels); ++l)
        buffer.clear (l, 0, numSamples);

    ReadOutput (buffer, numSamples);

    // Latency estimate: the average queued samples over the last 64 host blocks.
    const int queued = inputFifos[0]->GetNumReady() + outputLeft->GetNumReady();
    info.queuedSamples.exchange (queued);
    latencyIndex = (latencyIndex + 1) % latencyHistorySize;
    latencyHistory[(size_t) latencyIndex] = (float) queued;
    float sum = 0.0f;
    for (int k = 0; k < 64; ++k)
        sum += latencyHistory[(size_t) ((latencyIndex - k + latencyHistorySize) % latencyHistorySize)];
    const float average = sum * 0.015625f;
    info.latencyEstimate.exchange (average >= 128.0f ? (int) average : 0);

    midi.clear();
    engine.TakeMidiOutput (midi);
}

void Tv2AudioProcessor::getStateInformation (juce::MemoryBlock& block)
{
    controller->CloseAllPluginWindows();
    controller->SavePreferences();

    if (wrapperType == wrapperType_Standalone)
    {
        block.append (stateHeader, std::strlen (stateHeader));
        const auto name = controller->GetCurrentPatchName().toStdString();
        block.append (name.c_str(), name.size() + 1);
        return;
    }

    juce::MemoryBlock archive;
    if (controller->MakePatchArchive (controller->GetCurrentPatchName(), archive, false))
        block.append (archive.getData(), archive.getSize());
}

void Tv2AudioProcessor::setStateInformation (const void* data, int size)
{
    const auto headerLength = (int) std::strlen (stateHeader);
    if (data == nullptr || size <= headerLength)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, stateHeader, (size_t) headerLength) == 0)
    {
        const char* name = bytes + headerLength;
        const auto* end = static_cast<const char*> (std::memchr (name, 0, (size_t) (size - headerLength)));
        const auto length = end != nullptr ? (size_t) (end - name) : (size_t) (size - headerLength);
        const auto patchName = TextFromOutside (name, length);
        if (patchName.isEmpty())
            return;
        controller->PushCommand (new TonvexaInterface::SetupDedicatedAudioCommand());
        controller->PushCommand (new TonvexaInterface::ScanForPluginsCommand (false, false));
        controller->PushCommand (new TonvexaInterface::LoadPatchCommand (patchName));
        return;
    }

    if (wrapperType == wrapperType_Standalone)
        return;
    controller->PushCommand (new TonvexaInterface::SetupDedicatedAudioCommand());
    controller->PushCommand (new TonvexaInterface::ScanForPluginsCommand (false, false));
    controller->PushCommand (new TonvexaInterface::LoadDAWPatchCommand (data, (size_t) size));
}
