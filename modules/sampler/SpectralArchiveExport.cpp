/*
 * Cuts the loaded layers' regions into pitch-period frames with the caller's finder and packs the
 * frames as bytes into an archive tree. One tree serves the whole export and is saved after each
 * occupied layer, so the order of the layers decides what each file holds.
 */
#include "modules/sampler/SpectralArchiveExport.h"

#include "framework/DedoridFrame.h"
#include "modules/sampler/OpenSamplerBank.h"
#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"

#include <algorithm>

std::string SpectralArchivePathFor (const juce::String& label)
{
    // The label comes from a bank: one file-name component, so no write leaves "Temp/Spec".
    auto name = exportLabel (label).trim();
    // Tested after trimming, so a label of blanks also becomes "Group".
    if (name.isEmpty())
        name = "Group";
    return getAppDataFolderFor ("Temp/Spec") + "/" + (name + ".specarchive").toStdString();
}

std::string ExportSpectralArchive (const std::array<std::shared_ptr<SFZSamplerModule::Group>, 3>& layers,
                                   const SpectralFrameFinder& findFrames)
{
    auto archive = newArchiveFileTree();
    std::string error;
    std::vector<SpectralFrame> frames;
    std::vector<uint8_t> bytes;
    for (const auto& group : layers)
    {
        if (group == nullptr)
            continue;
        for (const auto& region : group->regions)
        {
            if (region.pitch_keycenter < 40 || region.pitch_keycenter > 96)
                continue;
            const int64_t start = std::max<int32_t> (region.offset, 0);
            // The shorter of the marked range and the loaded audio wins: offset 100, end 500 and
            // 400 loaded samples give min(400, 300) = 300. A count of zero or less skips the
            // finder, and the key is then written with no bytes.
            const int64_t count = std::min<int64_t> ((int64_t) region.end - start, (int64_t) region.left.size() - start);
            frames.clear();
            if (count > 0 && findFrames)
                findFrames (region.left.data() + start, (int) count, region.sampleRate / MidiToHz (region.pitch_keycenter),
                            frames);
            bytes.clear();
            for (auto frame : frames)
            {
                frame[0] = 0;
                for (const int16_t v : frame)
                {
                    // Low byte first, whatever the machine's own order: -2 is stored as FE FF.
                    bytes.push_back ((uint8_t) ((uint16_t) v & 0xff));
                    bytes.push_back ((uint8_t) ((uint16_t) v >> 8));
                }
            }
            archive->WriteFile (std::to_string (region.pitch_keycenter), bytes.data(), (int64_t) bytes.size());
        }
        const auto path = SpectralArchivePathFor (group->label);
        juce::File (path).getParentDirectory().createDirectory();
        // A failed save is noted but does not stop the later layers.
        if (auto saved = archive->Save (path); ! saved.empty())
            error = saved;
    }
    return error;
}
