#pragma once

// "Backing Track" (also "Media Player"): a backing track chosen from the "backingtracks"
// resource folder and saved in the patch, with the file embedded in a patch archive up to
// 50,000,000 bytes. Settings: "enable" (only when linked) and "file".

#include "modules/sampler/MediaModule.h"

struct LoadData;

class BackingMediaModule : public MediaModule
{
public:
    static constexpr int kFileSizeLimit = 50000000;
    static constexpr const char* kResourceFolder = "backingtracks";
    static constexpr const char* kRestoreFolder = "Backing Track";

    // [loader or message] Restores the module from the settings node of `data` when there is
    // one. The caller starts the timer.
    BackingMediaModule (ModuleAPI& api, juce::AudioFormatManager& formats, const LoadData& data);
    ~BackingMediaModule() override;

    // [message] "enable" when linked, then the "file" line (embedded when `deep`); answers
    // what SaveFile answers.
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    // [loader] "file" (resolved, made the module's file and loaded) and "enable". True.
    bool Load (const LoadData& data) override;
    // [loader or message] Makes the path the module's file and loads it.
    void LoadFile (const std::string& path) override;
};
