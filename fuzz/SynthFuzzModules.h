#pragma once

// Both core-driven synth modules for the synth fuzz targets: made for each input through the
// module factory (each on a host API over an engine of its own), prepared at 44.1 kHz, in a
// data folder of the process unless the caller named one.

#include "tests/SynthModuleFixture.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace synth_fuzz
{
struct Modules
{
    tonvexa::test::SynthModuleFixture jx10, dx10;

    Modules()
    {
        jx10.Make ("JX10 AM Synth");
        dx10.Make ("DX10 FM Synth");
        jx10.Prepare (44100);
        dx10.Prepare (44100);
    }
};

// [message] Fresh modules for each input, so that a crash replays from its input alone.
inline std::unique_ptr<Modules> Make()
{
    struct DataFolder
    {
        juce::File folder;
        DataFolder()
        {
            if (std::getenv ("TONVEXA_DATA_DIR") != nullptr)
                return;
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tonvexa-fuzz-synth-" + juce::String ((int) getpid()));
            folder.createDirectory();
            setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }
        ~DataFolder()
        {
            if (folder != juce::File())
                folder.deleteRecursively();
        }
    };
    static DataFolder dataFolder;
    return std::make_unique<Modules>();
}

// [audio] Plays one block with a note sounding after whatever the input did to the module;
// the core's program must never give audio that is not a number.
inline void PlayBlock (tonvexa::test::SynthModuleFixture& f)
{
    f.frame.voiceCount = 0;
    f.StartVoice (TakeNoteId(), 60, 60.3f);
    f.Publish();
    f.Run();
    for (int n = 0; n < f.block.sampleCount; ++n)
        if (! std::isfinite (f.block.stereo->left[n]) || ! std::isfinite (f.block.stereo->right[n]))
            std::abort();
}
} // namespace synth_fuzz
