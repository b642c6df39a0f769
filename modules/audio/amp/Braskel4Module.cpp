#include "modules/audio/amp/Braskel4Module.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"
#include "modules/audio/amp/ResonatorBands.h"
#include "recognition/StringSelectorTables.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

using namespace resonator_tracker;

// --- tuning drums ----------------------------------------------------------------------------------

std::string Braskel4Module::StringTuningSelector::GetItemText (int index)
{
    if (index < 0 || index >= kTuningItems)
        return "-";
    return string_selector_tables::NoteWithOctave (kLowestTuning + index);
}

void Braskel4Module::StringTuningSelector::Set (int index)
{
    owner.hostApi->SetStringNote (string, kLowestTuning + index);
}

int Braskel4Module::StringTuningSelector::Get()
{
    return owner.hostApi->GetStringNote (string) - kLowestTuning;
}

// --- module ----------------------------------------------------------------------------------------

Braskel4Module::Braskel4Module (ModuleAPI& api, EngineServices* engineToUse)
    : DirectInputThreadedDedoridModule (api, engineToUse, 6, 1, true)
{
    // The device audio goes to the audio thread as eight channel blocks (the guitar on the six
    // strings): the queue is made that wide here, off the audio thread, so that no device
    // block is refused for its width and nothing is made once audio runs.
    audioQueue = hostApi->NewQueue (8);
    outputFrame.Clear();
    outputFrame.blockMs = 3.0f;
    labelTexture = hostApi->NewTexture (1);
    hostApi->SetInstrumentKind (kGuitar);
    for (int s = 0; s < kStrings; ++s)
    {
        tuningSelectors[s] = std::make_unique<StringTuningSelector> (*this, s);
        selectorTextures[s] = hostApi->NewTexture (1);
    }
}

Braskel4Module::~Braskel4Module()
{
    // The worker may still be inside TrackBlock128: it must end before the bank goes.
    Stop();
}

bool Braskel4Module::Save (ByteBuffer&) { return false; }

bool Braskel4Module::Load (const LoadData&) { return false; }

void Braskel4Module::StoreStringNote (int string, int note) noexcept
{
    if (string >= 0 && string < kStrings)
        stringNotes[string] = note;
}

void Braskel4Module::StartTracking (int rate)
{
    // Each band as wide as its spacing to the next, never narrower than R / 2000 Hz.
    bank = MakeBank (rate, 1.0, 2000.0);
    sampleRate.store (bank != nullptr ? rate : 0, std::memory_order_relaxed);
}

DedoridFrame* Braskel4Module::TrackBlock128 (DedoridAudioBlock* block)
{
    const int rate = sampleRate.load (std::memory_order_relaxed);
    if (rate == 0 || bank == nullptr || block == nullptr || block->sampleCount != kBlock)
        return nullptr;
    // The bands of a faded note decay towards denormal numbers, which would make each block
    // many times slower than its period.
    const juce::ScopedNoDenormals noDenormals;

    for (int s = 0; s < kStrings; ++s)
    {
        const int note = hostApi->GetStringNote (s);
        if (note != stringNotes[s])
            StoreStringNote (s, note);
    }

    FeedAndMeasure (*bank, *block, bandMagnitudes);
    for (int i = 0; i < kDisplayPoints; ++i)
        levelDisplay[i] = std::sqrt (bandMagnitudes[i]);
    analyzer.PrepareBlock (1.0, bandMagnitudes);
    analyzer.FindPitches (pitchDisplay);
    analyzer.UpdateFrame (outputFrame, rate);

    const int count = std::min<int> (outputFrame.voiceCount, kStrings);
    for (int v = 0; v < count; ++v)
    {
        const DedoridFrame::Voice& voice = outputFrame.voices[v];
        displayPitch[v] = voice.pitch.Current();
        displayPressure[v] = std::max (voice.pressure.Current(), 1.0f);
        displayAge[v] = voice.age;
    }
    displayCount.store (count, std::memory_order_relaxed);
    return &outputFrame;
}

// --- device thread ---------------------------------------------------------------------------------

void Braskel4Module::ReportOverflow() noexcept
{
    // The line goes through the host's log queue (no allocation, no wait); a device that keeps
    // overrunning writes it once a second instead of once a block.
    const std::uint32_t now = juce::Time::getMillisecondCounter();
    if (overflowLogged && now - lastOverflowLogMs < kOverflowLogIntervalMs)
        return;
    overflowLogged = true;
    lastOverflowLogMs = now;
    hostApi->Log ("Dedicated input device overflow", true);
}

bool Braskel4Module::PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                                         DedoridQueue* queue) noexcept
{
    if (queue == nullptr || queue->channelCount != 8 || channels == nullptr || numChannels <= 0 || numSamples <= 0
        || numSamples > MonoBuffer::kCapacity)
        return false;
    if (queue->GetFreeSpace() < 8 * numSamples)
    {
        ReportOverflow();
        return true;
    }
    // The audio thread reads one engine block of each channel in turn, so a longer device
    // block goes in as chunks of that length. A channel that was not opened arrives as null.
    static const float silence[MonoBuffer::kCapacity] {};
    const float* guitar = channels[0] != nullptr ? channels[0] : silence;
    for (int from = 0; from < numSamples; from += kEngineBlock)
    {
        const int n = std::min (kEngineBlock, numSamples - from);
        for (int c = 0; c < 8; ++c)
            if (! queue->Write ((c < kStrings ? guitar : silence) + from, n))
                ReportOverflow();
    }
    return true;
}
