#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

class DedoridAudioBlock;
struct StereoBuffer;

// One (controller number, value) pair of the host MIDI of a block.
using ControllerPair = std::pair<int, int>;

// The parameter-owning base of every processor. It holds nothing of its own; the
// parameter operations live on Processor2 so that one table of defaults serves all.
class Parameterized
{
public:
    Parameterized() = default;
    virtual ~Parameterized() = default;

    Parameterized (const Parameterized&) = delete;
    Parameterized& operator= (const Parameterized&) = delete;
};

// The processing interface shared by the engine, its players and every module processor.
// Texts are std::string (8-bit). Defaults that are not overridden are the ones below;
// the abstract ones are filled by DedoridActor or by the module processors.
class Processor2 : public Parameterized
{
public:
    ~Processor2() override = default;

    // [any] Names. GetInfoText is an extra line of text about the processor; none by default.
    virtual std::string GetName() = 0;
    virtual std::string GetDisplayName() { return GetName(); }
    virtual std::string GetInfoText() { return {}; }

    // [message] Programs.
    virtual int GetNumPrograms() = 0;
    virtual std::string GetProgramName (int index) = 0;
    virtual std::string GetCurrentProgramName() { return "Default"; }
    virtual void SetCurrentProgram (int index) = 0;
    // Appends the name of every program from 0 to GetNumPrograms() - 1.
    virtual void GetProgramNames (std::vector<std::string>& names);

    // [message] A resource file handed to the processor; an error text, empty on success.
    virtual std::string TakeResource (const std::string& resource) { return "Invalid resource loaded"; }

    // [any] Parameters.
    virtual int GetNumParameters() = 0;
    // Lays the parameters out in `columns` groups for a panel: -1 separates two
    // parameters of a group, -2 starts the next group; columns must be at least 1.
    virtual void GetParameterLayout (int columns, std::vector<int>& layout);
    virtual std::string GetParameterName (int index) = 0;
    virtual double GetParameterValue (int index) = 0;
    virtual void SetParameterValue (int index, double value) = 0;
    // Kept in the interface's order; nothing uses it.
    virtual void Reserved15() {}
    // Appends every parameter name, "Unnamed" in place of an empty one.
    virtual void GetParameterNames (std::vector<std::string>& names);
    // 1.0 plus the sum of all parameter values.
    virtual double GetParameterSum();
    // Kept in the interface's order; answers 0.
    virtual int Reserved18() { return 0; }
    virtual void GetParameterRange (int index, double& minimum, double& maximum, double& step, bool& flag);
    // The value written with "%f".
    virtual std::string GetParameterText (int index);
    // Kept in the interface's order; answers an empty text.
    virtual std::string Reserved21() { return {}; }
    // Appends the named choices of a stepped parameter; false (nothing appended) by default.
    virtual bool GetParameterChoices (int, std::vector<std::string>&) { return false; }

    // [any] Sample-rate changes and stops reach the processor on the thread that
    // prepares or releases the engine.
    virtual void Prepare (int sampleRate) {}
    virtual void Suspend() {}

    // [audio] One 128-sample engine block: the input block, the stereo output record
    // (already cleared by the engine), the last program change of the host block or -1,
    // the block's controller pairs, the play-head position record (the host's or the
    // engine's own), the block index and the sample rate. The default answers -1.
    virtual int Process (DedoridAudioBlock& input,
                         StereoBuffer& output,
                         int programChange,
                         std::span<const ControllerPair> controllers,
                         const juce::AudioPlayHead::PositionInfo* position,
                         int blockIndex,
                         int sampleRate) noexcept
    {
        return -1;
    }

    // [message or loader] Lets go of the processor's work when it leaves its place (a module
    // processor stops its module); nothing by default.
    virtual void Release() {}

    // [message] Restores saved state; answers 0 when nothing was taken.
    virtual int LoadState (const void* data, int size) = 0;
};
