/*
 * Reads and writes sampler banks in a text format of nested nodes: a sampler holds groups, and a
 * group holds samples with pitch, velocity range and crop. Reading joins each sample's name to the
 * bank's one sample path. Writing goes the other way: it finds a common folder, sorts each group's
 * regions and names their files relative to that folder. In the same pass it copies loaded audio
 * into a FLAC file beside the bank, so that file follows the order of the text.
 */
#include "modules/sampler/OpenSamplerBank.h"

#include "framework/SystemShell.h"
#include "modules/sampler/SampleBankFiles.h"
#include "patch/PatchParser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <numeric>

namespace open_sampler_bank_detail
{
constexpr int minimumTextLength = 101;

juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

// The two integers of an array child, only when it holds exactly two.
bool readPair (const PatchNode& node, const char* key, int32_t& first, int32_t& second)
{
    std::vector<int> values;
    // When the child is missing or holds another count, first and second stay untouched, so the
    // region keeps its default values.
    if (! node.ReadIntArray (key, values) || values.size() != 2)
        return false;
    first = values[0];
    second = values[1];
    return true;
}

// The folder that holds every region's sample: it starts at the root, takes the first
// region's folder, and climbs at most two levels for each region outside it.
juce::File commonFolder (const OpenSamplerSlots& slots, const juce::File& base)
{
    const juce::File root ("/");
    juce::File common = root;
    for (const auto& slot : slots)
    {
        if (slot == nullptr)
            continue;
        for (const auto& region : slot->regions)
        {
            const auto folder = resolveBankPath (region.sample, base).getParentDirectory();
            const auto parent = common.getParentDirectory();
            const auto grandParent = parent.getParentDirectory();
            // The root stands for "no folder yet". With /a/b/c first and then /a/b/d, the second
            // folder lies in the parent of the first, and common becomes /a/b.
            if (common == root)
                common = folder;
            else if (folder == common || folder.isAChildOf (common))
                continue;
            else if (folder.isAChildOf (parent))
                common = parent;
            else if (folder.isAChildOf (grandParent))
                common = grandParent;
        }
    }
    return common;
}


// Hands the region's frames from `offset` to `end` (within its buffers) to the side writer.
void writeRegionAudio (const SampleRegion& region, juce::AudioFormatWriter& audio)
{
    // The shorter channel sets the limit, since both are read at the same index.
    const auto available = (int64_t) std::min (region.left.size(), region.right.size());
    const auto from = std::clamp<int64_t> (region.offset, 0, available);
    // Clamping from below at from makes an end before the offset an empty range, so nothing is
    // written.
    const auto to = std::clamp<int64_t> (region.end, from, available);
    constexpr int64_t block = 65536;
    for (int64_t at = from; at < to; at += block)
    {
        const float* channels[2] = { region.left.data() + at, region.right.data() + at };
        // The last block takes what is left: 150000 frames go out as 65536, 65536 and 18928.
        audio.writeFromFloatArrays (channels, 2, (int) std::min (block, to - at));
    }
}
} // namespace open_sampler_bank_detail

juce::String exportLabel (const juce::String& label)
{
    // These characters include the marks of the bank text itself, such as colon, braces and
    // quotes, which would break a label written as a node name. "Piano: Soft (v2)" becomes "Piano
    // Soft v2"; spaces stay.
    return label.removeCharacters (":;,.()[]{}<>|='\"-+*/\\&^%$#@!?");
}

// Adds one group per "Group" node under the root. A text that is too short gives false without a
// message, a missing sample folder gives false with one, and a text that yields no root gives true
// with no groups added.
bool ParseOpenSamplerText (const juce::String& text, const juce::File& path, std::vector<SampleGroup>& groups,
                           std::vector<std::string>& errors)
{
    using namespace open_sampler_bank_detail;
    if (text.length() < minimumTextLength)
        return false;
    const auto bytes = text.toStdString();
    // The parser gets a pointer into bytes, so that string has to stay alive and unchanged while
    // parsing.
    PatchParser parser (bytes.data(), (int32_t) bytes.size());
    const auto root = parser.ParseNode();
    if (root == nullptr)
        return true;

    const auto folder = fromUtf8 (root->GetString ("sample path", true));
    // A relative sample path is looked up from the folder of the bank file.
    if (folder.isEmpty() || ! resolveBankPath (folder, path.getParentDirectory()).exists())
    {
        errors.push_back ("samples dont exist");
        return false;
    }

    for (const auto& groupNode : root->children)
    {
        if (groupNode->value != "Group")
            continue;
        SampleGroup group;
        group.label = fromUtf8 (groupNode->name);
        for (const auto& node : groupNode->children)
        {
            if ((node->value != "Region" && node->value != "Sample") || node->ChildCount() < 1)
                continue;
            SampleRegion region;
            // The two parts are joined as they are, so the sample path has to end with a slash;
            // the export below writes it that way.
            region.sample = folder + fromUtf8 (node->GetString ("sample", true));
            // A missing or negative pitch becomes 0, and the test below then drops the region.
            region.pitch_keycenter = std::max (node->GetIntOrDefault ("pitch", 0), 0);
            readPair (*node, "velocity", region.lovel, region.hivel);
            readPair (*node, "crop", region.offset, region.end);
            if (region.sample.isNotEmpty() && region.pitch_keycenter > 0)
                group.regions.push_back (std::move (region));
        }
        // Added even when no region was kept, so the groups match the text in number and order.
        groups.push_back (std::move (group));
    }
    return true;
}

bool ReadOpenSamplerBank (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors)
{
    return ParseOpenSamplerText (readBankText (path), path, groups, errors);
}

// Orders by key, then by the middle of the velocity range: 0 to 63 has the middle 31 and comes
// before 64 to 127 with 95. Regions equal in both count as equal, and the stable sort keeps them
// in their given order.
bool CompareRegionsForExport (const SampleRegion& a, const SampleRegion& b) noexcept
{
    if (a.pitch_keycenter != b.pitch_keycenter)
        return a.pitch_keycenter < b.pitch_keycenter;
    // 64-bit sums: the velocities of a bank text are any 32-bit numbers.
    return ((int64_t) a.lovel + a.hivel) / 2 < ((int64_t) b.lovel + b.hivel) / 2;
}

// Returns the text and writes no bank file itself; its only output besides the text is the frames
// sent to audio, which may be null.
std::string FormatOpenSamplerBank (const OpenSamplerSlots& slots, const juce::File& target, int keyShift,
                                   juce::AudioFormatWriter* audio)
{
    using namespace open_sampler_bank_detail;
    const auto base = target.getParentDirectory();
    const auto common = commonFolder (slots, base);

    std::string text = "sampler : Sampler\n{\n   sample path : \"" + common.getFullPathName().toStdString() + "/\"\n\n";
    for (const auto& slot : slots)
    {
        if (slot == nullptr)
            continue;
        text += "   " + exportLabel (slot->label).toStdString() + " : Group\n   {\n";

        // The regions in export order; the sort moves indices, never the regions' audio.
        const auto& regions = slot->regions;
        std::vector<size_t> order (regions.size());
        std::iota (order.begin(), order.end(), size_t { 0 });
        std::stable_sort (order.begin(), order.end(), [&regions] (size_t a, size_t b) {
            return CompareRegionsForExport (regions[a], regions[b]);
        });

        for (size_t i = 0; i < order.size(); ++i)
        {
            const auto& r = regions[order[i]];
            text += "      s" + std::to_string (i) + " : Sample\n      {\n";
            // Only regions with both channels loaded add audio; the others appear in the text
            // alone.
            if (audio != nullptr && ! r.left.empty() && ! r.right.empty())
                writeRegionAudio (r, *audio);
            // Taken relative to the folder written as the sample path, so that joining the two on
            // reading leads back to the file.
            const auto relative = resolveBankPath (r.sample, base).getRelativePathFrom (common);
            text += "         sample : \"" + relative.toStdString() + "\"\n";
            // Added in 64 bits, because a key from a bank text plus the shift could overflow an
            // int.
            text += "         pitch : " + std::to_string ((int64_t) r.pitch_keycenter + keyShift) + "\n";
            // The line is left out for a range that covers 0 to 127.
            if (r.lovel > 0 || r.hivel <= 126)
                text += "         velocity : [" + std::to_string (r.lovel) + "," + std::to_string (r.hivel) + "]\n";
            const int64_t length = (int64_t) r.end - r.offset;
            // A crop is written for a region that starts late or lasts over ten seconds, which is
            // 441000 frames at 44100 Hz. The start moves up to the next multiple of 256 and the
            // end down to one: 1000 to 100000 becomes 1024 to 99840. A start already on a multiple
            // also moves, so 1024 becomes 1280.
            if (r.offset > 0 || (float) length > r.sampleRate * 10.0f)
                text += "         crop : [" + std::to_string ((int64_t) r.offset / 256 * 256 + 256) + ","
                        + std::to_string ((int64_t) r.end / 256 * 256) + "]\n";
            text += "      }\n";
        }
        text += "   }\n\n";
    }
    text += "}\n";
    return text;
}

// Returns an empty string on full success. The text is built while the FLAC writer is open, and
// the bank file is replaced only after that writer has been closed.
std::string WriteOpenSamplerBank (const OpenSamplerSlots& slots, const juce::File& target, int keyShift, double sampleRate)
{
    // Checked before any file is touched, so a refused export leaves an earlier bank and its audio
    // as they were.
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == nullptr)
            return "Cannot export the bank: group slot " + std::to_string (i + 1) + " is empty";
    const auto side = target.withFileExtension (".flac");
    // For a target that is itself a .flac file, the bank text and the audio would overwrite each
    // other.
    if (side == target)
        return "Cannot export the bank as " + target.getFullPathName().toStdString() + ": its audio goes to a .flac file of that name";

    // The side file is scratch output of the export: replaced as it is written.
    side.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // JUCE opens an existing file for appending, so the old one had to be deleted first.
    if (auto stream = side.createOutputStream(); stream != nullptr && stream->openedOk())
    {
        juce::FlacAudioFormat flac;
        // The writer owns the stream only when it could be made. Otherwise the unique_ptr keeps it
        // and frees it at the end of this block.
        writer.reset (flac.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
        if (writer != nullptr)
            stream.release(); // the writer owns it now
    }

    const auto text = FormatOpenSamplerBank (slots, target, keyShift, writer.get());
    // Noted before the reset below, which makes writer null in either case.
    const bool audioWritten = writer != nullptr;
    writer.reset(); // finishes and closes the side file

    auto error = replaceFileWithCrLfText (target, text);
    if (! error.empty())
        return error;
    SystemShell::Get().revealFile (target);
    // The bank text is already in place here, so this message reports a partial success: only the
    // audio is absent.
    if (! audioWritten)
        return "The bank was written, but its audio could not be written to " + side.getFullPathName().toStdString();
    return {};
}
