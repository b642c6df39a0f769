/*
 * Feeds the engine one block at a time, either from the caller's audio or from a test file that
 * takes its place. Prepare has to set a usable rate first; until then ProcessBlock gives silence
 * and leaves the MIDI pending. An accepted block sorts the MIDI, fills the reused audio block and
 * runs the engine inside a reader section. That section, the exchange in SetInputFile and the
 * retire list together let the message thread replace the file while a block is playing it.
 */
#include "engine/ExternalAudioSystem.h"

#include "engine/AudioSystemFile.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"

// Members are initialised in declaration order: reader must be bound before retiredInputs takes
// it, and engine comes later still, which is why the reader is chosen from engineToUse.
ExternalAudioSystem::ExternalAudioSystem (DedoridEngine* engineToUse, const juce::String& systemName)
    : reader (engineToUse != nullptr ? engineToUse->GetAudioReader() : ownReader),
      retiredInputs (reader),
      name (systemName),
      engine (engineToUse),
      block (std::make_unique<DedoridAudioBlock> (DedoridEngine::blockSize))
{
    // Together with the cap in ProcessBlock, this reserve keeps emplace_back from allocating on
    // the audio thread.
    controllers.reserve (maxControllersPerBlock);
    fileBlock.setSize (2, MonoBuffer::kCapacity);
    // Every buffer a block can need is made here, once: mono, stereo and eight channels.
    block->MakeEightChannel();
    block->MakeStereo();
    block->mono = new MonoBuffer();
    block->format = DedoridAudioBlock::None;
}

ExternalAudioSystem::~ExternalAudioSystem()
{
    // No block runs any more.
    testInput.Exchange (nullptr).reset();
    retiredInputs.Clear();
}

// A rate above 0 doubles as the prepared flag, so preparing twice, even at the same rate, suspends
// the engine in between. A rate of 0 leaves it suspended.
void ExternalAudioSystem::Prepare (int newRate)
{
    if (rate > 0)
    {
        engine->Suspend();
        rate = 0;
    }
    rate = newRate;
    if (rate > 0)
        engine->Prepare (rate);
}

void ExternalAudioSystem::Release()
{
    if (rate > 0)
        engine->Suspend();
    rate = 0;
}

bool ExternalAudioSystem::SetInputFile (const juce::String& path)
{
    // Files replaced earlier whose blocks are over go first: each holds a reader thread.
    retiredInputs.CollectGarbage();
    std::shared_ptr<AudioSystemFile> file;
    if (path.isNotEmpty())
        file = std::make_shared<AudioSystemFile> (path, (double) rate,
                                                  engine != nullptr ? &engine->GetAudioFormatManager() : nullptr);
    // Asked before the move below empties file. A file that could not be opened still replaces the
    // earlier input, and the answer is then false.
    const bool opened = file != nullptr && file->HasSource();
    auto replaced = testInput.Exchange (std::move (file));
    const bool hadInput = replaced != nullptr;
    // Retired rather than released here, because a running block may still be reading it.
    retiredInputs.Retire (std::move (replaced));
    return path.isEmpty() ? hadInput : opened;
}

std::shared_ptr<AudioSystemFile> ExternalAudioSystem::GetInputFile() const
{
    return testInput.Share();
}

void ExternalAudioSystem::CollectGarbage()
{
    retiredInputs.CollectGarbage();
}

void ExternalAudioSystem::ProcessBlock (const juce::AudioBuffer<float>& input,
                                        StereoBuffer& output,
                                        juce::MidiBuffer& pendingMidi,
                                        juce::AudioPlayHead* playHead) noexcept
{
    std::fill (std::begin (output.left), std::end (output.left), 0.0f);
    std::fill (std::begin (output.right), std::end (output.right), 0.0f);

    const int n = input.getNumSamples();
    const int channels = input.getNumChannels();
    // The output is already silent at this point. A block longer than kCapacity would overrun the
    // fixed buffers; an empty one passes.
    if (rate < 1000 || n > MonoBuffer::kCapacity || channels < 1)
        return;

    controllers.clear();
    // -1 means no program change; of several in one block the last wins, so 5 followed by 9 hands
    // over 9.
    int programChange = -1;
    for (const auto metadata : pendingMidi)
    {
        const auto message = metadata.getMessage();
        if (message.isController())
        {
            if ((int) controllers.size() < maxControllersPerBlock)
                controllers.emplace_back (message.getControllerNumber(), message.getControllerValue());
        }
        else if (message.isProgramChange())
        {
            programChange = message.getProgramChangeNumber();
        }
    }

    auto& b = *block;
    const int count = juce::jmin (n, MonoBuffer::kCapacity);
    b.sampleCount = count;

    // The test input stays valid until this section ends, however the message thread replaces
    // it meanwhile.
    const HandOverReader::Section section (reader);
    engine->SetBlockMidi (&pendingMidi);
    if (AudioSystemFile* const file = testInput.Read())
    {
        // Cleared first, so samples that Read does not fill stay silent.
        fileBlock.clear();
        file->Read (fileBlock, n);
        const auto position = file->Advance (n);

        b.format = DedoridAudioBlock::Mono;
        auto& mono = *b.mono;
        mono.sampleCount = count;
        std::fill (std::begin (mono.samples), std::end (mono.samples), 0.0f);
        const float* left = fileBlock.getReadPointer (0);
        const float* right = fileBlock.getReadPointer (1);
        // The mean keeps two full-scale channels within range: 1.0 and 1.0 give 1.0, not 2.0.
        for (int i = 0; i < count; ++i)
            mono.samples[i] = (left[i] + right[i]) * 0.5f;

        // With a test file the caller's audio is ignored apart from its length and the channel
        // check. The file's position, length and region note go along; the live path passes -1 for
        // all three.
        engine->Process (b, output, programChange, controllers, playHead,
                         position, file->GetTotalLength(), file->FindRegionNote (position));
    }
    else
    {
        b.format = DedoridAudioBlock::None;
        if (channels == 2)
        {
            auto& stereo = *b.MakeStereo();
            stereo.sampleCount = count;
            std::fill (std::begin (stereo.left), std::end (stereo.left), 0.0f);
            std::fill (std::begin (stereo.right), std::end (stereo.right), 0.0f);
            std::copy_n (input.getReadPointer (0), count, stereo.left);
            std::copy_n (input.getReadPointer (1), count, stereo.right);
        }
        else if (channels == 1)
        {
            b.format = DedoridAudioBlock::Mono;
            auto& mono = *b.mono;
            mono.sampleCount = count;
            std::fill (std::begin (mono.samples), std::end (mono.samples), 0.0f);
            std::copy_n (input.getReadPointer (0), count, mono.samples);
        }
        else if (channels >= 6)
        {
            auto& eight = *b.MakeEightChannel();
            DedoridAudioBlock::ClearEightChannel (eight);
            // Six channels leave the last two at the zeros just written; channels past the eighth
            // are dropped.
            for (int k = 0; k < juce::jmin (channels, 8); ++k)
                std::copy_n (input.getReadPointer (k), count, EightChannelSamples (eight, k));
        }
        // 3 to 5 channels: the block stays without audio.

        engine->Process (b, output, programChange, controllers, playHead, -1, -1, -1);
    }
    // The engine was lent the caller's buffer for this block alone; the pointer is withdrawn
    // before the buffer is cleared.
    engine->SetBlockMidi (nullptr);

    pendingMidi.clear();
}
