/*
 * Chooses a bank reader by file extension and tells whether a bank's samples are on disk. The
 * completeness check sends the bank through the same dispatch into lists of its own, then looks up
 * each region's sample beside the bank. No audio is opened on that path, which is why it can pass
 * a null format manager.
 */
#include "modules/sampler/SampleBank.h"

#include "modules/sampler/ExsBank.h"
#include "modules/sampler/NoteSeriesBank.h"
#include "modules/sampler/OpenSamplerBank.h"
#include "modules/sampler/SampleBankFiles.h"
#include "modules/sampler/SfzBank.h"

bool LoadSampleBank (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors,
                     juce::AudioFormatManager* formats)
{
    if (path.hasFileExtension (".specarchive"))
        return ReadSpectralArchiveBank (path, groups);
    if (path.hasFileExtension (".flac"))
        return ReadFlacNoteSeries (path, groups, errors, formats);
    if (path.hasFileExtension (".opensampler"))
        return ReadOpenSamplerBank (path, groups, errors);
    if (path.hasFileExtension (".exs"))
        return ReadExsBank (path, groups);
    if (path.hasFileExtension (".sfz"))
        return ReadSfzBank (path, groups, errors);
    // Each matched extension has returned by now, so a failing reader never adds this text;
    // "kit.wav" would get here.
    errors.push_back ("No parser for sample format");
    return false;
}

bool IsSampleBankComplete (const juce::File& path)
{
    // Without an audio-format registry a note series cannot be opened; all its regions point
    // at the bank file itself, so the bank is complete when that file is.
    if (path.hasFileExtension (".flac"))
        return isRegularBankFile (path);

    // Filled only for this check: the caller gets false for a bank that fails to read, without the
    // error texts.
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    if (! LoadSampleBank (path, groups, errors, nullptr))
        return false;
    const auto folder = path.getParentDirectory();
    for (const auto& group : groups)
        for (const auto& region : group.regions)
            if (! resolveBankPath (region.sample, folder).existsAsFile())
                return false;
    return true;
}
