// Bytes as the binary state of both piano processors and of the chord wheel, as a host
// restores a state into a processor that plays: first the whole input as it comes, then the
// input cut into pieces of each processor's exact state size (the last padded with zeros),
// loaded one after another with a block played after each, so that the accepting path is
// reached while a note sounds. Every block must render finite audio; an accepted state must
// read back as a state of the same size, and the chord wheel's values must stay in range.
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "modules/midi/ChordWheelProcessor.h"
#include "modules/synth/Synth.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace piano_state_fuzz
{
size_t SavedSize (JUCEVSTHostProcessor& p)
{
    juce::MemoryOutputStream out;
    p.SaveState (out);
    return out.getDataSize();
}

// One block with a held note; the audio must be numbers.
void PlayBlock (JUCEVSTHostProcessor& p, DedoridAudioBlock& block, DedoridFrame& frame)
{
    block.sampleCount = 128;
    if (frame.voiceCount == 0)
        frame.voices[frame.voiceCount++].Start (TakeNoteId(), 64, 64.0f, 90.0f, 0.5f, 0, 2);
    else
        frame.voices[0].PushValues (64.0f, 64.0f, 90.0f, 0.5f);
    p.ProcessAudio (block, &frame, nullptr);
    if (block.stereo != nullptr)
        for (int n = 0; n < 128; ++n)
            if (! std::isfinite (block.stereo->left[n]) || ! std::isfinite (block.stereo->right[n]))
                std::abort();
}

void Feed (JUCEVSTHostProcessor& p, size_t stateSize, const uint8_t* data, size_t size)
{
    DedoridAudioBlock block (128);
    DedoridFrame frame;
    frame.Clear();
    p.PrepareToRun (44100, 128);
    p.LoadState (data, (int) std::min<size_t> (size, 1 << 20));
    PlayBlock (p, block, frame);
    std::vector<uint8_t> exact (stateSize, 0);
    for (size_t start = 0; start == 0 || start < std::min<size_t> (size, 16 * stateSize); start += stateSize)
    {
        std::fill (exact.begin(), exact.end(), 0);
        if (start < size)
            std::copy_n (data + start, std::min (size - start, stateSize), exact.begin());
        if (p.LoadState (exact.data(), (int) exact.size()) != 0 && SavedSize (p) != stateSize)
            std::abort();
        PlayBlock (p, block, frame);
    }
}
} // namespace piano_state_fuzz

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace piano_state_fuzz;
    PianoSynth piano { LoadData {} };
    EPianoSynth epiano { LoadData {} };
    ChordWheelProcessor wheel;
    Feed (piano, (size_t) Synth::kStateBytes, data, size);
    Feed (epiano, (size_t) Synth::kStateBytes, data, size);
    Feed (wheel, 8, data, size);
    if (wheel.Root() < 0 || wheel.Root() > 11 || wheel.Mode() < 0 || wheel.Mode() > 1)
        std::abort();

    // The same bytes at construction, as a patch's saved state arrives.
    LoadData restored;
    restored.state = data;
    restored.stateSize = (int) std::min<size_t> (size, 1 << 20);
    PianoSynth fromLoad { restored };
    EPianoSynth fromLoadElectric { restored };
    if (SavedSize (fromLoad) != (size_t) Synth::kStateBytes || SavedSize (fromLoadElectric) != (size_t) Synth::kStateBytes)
        std::abort();
    return 0;
}
