#pragma once

// "Backing Loop": a loop file whose fitting tempos (60 .. 199 BPM, at most five) the panel
// shows as "BPM: 60 75 ...". Nothing of it is saved.

#include "modules/sampler/MediaModule.h"

#include <string>

class LoopMediaModule : public MediaModule
{
public:
    // [loader or message] Without a file ("Backing Loop"); the caller starts the timer.
    LoopMediaModule (ModuleAPI& api, juce::AudioFormatManager& formats);
    // [loader or message] Loads the loop resource `path` and starts the timer.
    LoopMediaModule (ModuleAPI& api, juce::AudioFormatManager& formats, const std::string& path);
    ~LoopMediaModule() override;

    // [loader or message] Makes the path the module's file and loads it.
    void LoadFile (const std::string& path) override;
    // [gl] The media panel, then the tempo line of the loaded player.
    void SetupPanel (const std::string& caption) override;

    // [any] "BPM: " and, for each tempo, a blank and the tempo in decimal.
    static std::string TempoText (const std::vector<int>& tempos);
};
