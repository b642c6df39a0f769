#include "engine/DedoridPlayer.h"

DedoridPlayer::DedoridPlayer (MotherModuleAPI* hostApi, DedoridEngine* engineToUse, int playerIndex)
    : api (hostApi), engine (engineToUse), index (playerIndex)
{
}

DedoridPlayer::~DedoridPlayer() = default;

void DedoridPlayer::Prepare (int) {}

void DedoridPlayer::Suspend() {}

int DedoridPlayer::Process (DedoridAudioBlock&, StereoBuffer&, int, std::span<const ControllerPair>,
                            const juce::AudioPlayHead::PositionInfo*, int, int sampleRate) noexcept
{
    if (sampleRate < 44100 || sampleRate > 48000)
        return 0;
    return 1;
}

void DedoridPlayer::SetPreparedFlag (bool prepared) { preparedFlag = prepared; }
