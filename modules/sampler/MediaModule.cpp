#include "modules/sampler/MediaModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/TransportState.h"

#include <algorithm>
#include <cmath>

MediaModule::MediaModule (ModuleAPI& api, juce::AudioFormatManager& formatsToUse)
    : FileBasedDedoridModule (api, 3, "*.wav;*.wav.bookmark;*.mp3;*mp3.bookmark", "Select an audio file", 5),
      formats (formatsToUse)
{
    progressTexture = api.CreateTexture (1);
    // "enable": plays from the start; shown as a switch.
    api.SetParameterValue (0, 0, 1.0f);
    api.SetSlotSetting (0, 0, 3);
    api.RememberParameters (0);
}

MediaModule::~MediaModule()
{
    stopTimer();
}

void MediaModule::StartTimer()
{
    startTimer (kTimerMilliseconds);
}

void MediaModule::LoadFile (const std::string& path)
{
    int rate = 0;
    int block = 0;
    hostApi->GetAudioSetup (&rate, &block);
    LoadFileAt (path, rate);
}

void MediaModule::LoadFileAt (const std::string& path, int rate)
{
    if (rate <= 0)
        return;
    auto next = std::make_shared<Player> (*hostApi, formats, path, (double) rate);
    const double loadedLength = next->GetLength();
    // The replaced player waits in the retire list until no block holds it, then goes on the
    // message thread.
    player.Publish (std::move (next));
    length.store (loadedLength, std::memory_order_relaxed);
}

void MediaModule::Prepare (uint8_t, int rate, int)
{
    sampleRate.store ((double) rate, std::memory_order_relaxed);
    // A file named before the engine had a rate (a patch loaded before the host prepared) is
    // read now: otherwise it would never play, and a refused one would never be told.
    if (rate > 0 && ! currentFile.empty() && player.Share() == nullptr)
        LoadFileAt (currentFile, rate);
}

DedoridFrame* MediaModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    const int n = std::clamp (block->sampleCount, 0, (int) MonoBuffer::kCapacity);
    const bool enabled = GetParameterValue (0, true) > 0.5f;
    if (enabled)
    {
        std::fill (stereo->left, stereo->left + n, 0.0f);
        std::fill (stereo->right, stereo->right + n, 0.0f);
    }

    // One section for the block: a player replaced meanwhile stays alive until it ends.
    const HandOverReader::Section section (player.Reader());
    Player* current = player.Read();
    if (current == nullptr)
    {
        position.store (0.0, std::memory_order_relaxed);
        return frame;
    }
    const TransportState* transport = hostApi->GetTransport();
    const bool running = transport != nullptr && (transport->playing.load (std::memory_order_relaxed) & 1) != 0;
    if (enabled && running)
        current->Render (*stereo, n, transport->ppqPosition.load (std::memory_order_relaxed),
                         transport->tempo.load (std::memory_order_relaxed));
    else if (current->GetPosition() > 0)
        current->Rewind();
    const double rate = current->GetSampleRate();
    position.store (rate > 0.0 ? current->GetPosition() / rate : 0.0, std::memory_order_relaxed);
    return frame;
}

void MediaModule::timerCallback()
{
    if (auto shared = player.Share())
        shared->UpdateVideo();
}

float MediaModule::ProgressFor (double positionSeconds, double lengthSeconds) noexcept
{
    if (! (lengthSeconds > 0.0))
        return 0.0f;
    return (float) std::clamp (positionSeconds / lengthSeconds, 0.0, 1.0);
}

float MediaModule::BeatValue (double beat) noexcept
{
    return std::abs (beat - std::floor (beat + 0.5)) < 0.05 ? 1.0f : 0.0f;
}
