#pragma once

#include "engine/DedoridActor.h"
#include "engine/DedoridEngineObserver.h"

class DedoridEngine;
class MotherModuleAPI;

// The per-instrument front end of the engine. The engine holds it by shared pointer and,
// while it is the only player, calls Process once per 128-sample block.
class DedoridPlayer : public DedoridActor, public DedoridEngineObserver
{
public:
    // [message] Built by the controller right after the engine (player 0).
    DedoridPlayer (MotherModuleAPI* hostApi, DedoridEngine* engine, int playerIndex);
    ~DedoridPlayer() override;

    // [any] The thread that prepares or releases the engine.
    void Prepare (int sampleRate) override;
    void Suspend() override;

    // [audio] One engine block; answers 0 when the block is refused, 1 otherwise.
    int Process (DedoridAudioBlock& input,
                 StereoBuffer& output,
                 int programChange,
                 std::span<const ControllerPair> controllers,
                 const juce::AudioPlayHead::PositionInfo* position,
                 int blockIndex,
                 int sampleRate) noexcept override;

    // [message] Set by the controller after the first prepare.
    void SetPreparedFlag (bool prepared);

protected:
    MotherModuleAPI* api = nullptr;
    DedoridEngine* engine = nullptr;
    int index = 0;
    bool preparedFlag = false;
};
