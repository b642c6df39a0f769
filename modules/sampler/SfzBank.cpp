/*
 * Turns SFZ text into sample groups, groups back into SFZ text, and bank files in a folder into
 * list entries. Reading takes the text from an embedded resource when the path equals a table
 * entry and from disk otherwise; both texts go through ParseSfzText. There comments are cut, the
 * text is split into tokens, readToken flattens each token into key/value pairs, and the pairs are
 * replayed in order against a current group and region. Writing runs the other way: FormatSfzBank
 * builds the whole text before WriteSfzBank touches the target. No call leaves state behind, and
 * reading appends to the caller's list.
 */
#include "modules/sampler/SfzBank.h"

#include "framework/ModuleAPI.h"
#include "modules/sampler/SampleBankFiles.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/EmbeddedResources.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace sfz_bank_detail
{
// The built-in banks: the text of the embedded resource that stands for each bank path.
struct BuiltInBank
{
    const char* path;
    const char* resource;
};
// The reader and both path functions below walk this table, so a new row is known to all three at
// once. Its path must begin with kBuiltInFolder, or BuiltInSfzBankPath will not find it by file
// name.
constexpr BuiltInBank builtInBanks[] = {
    { "/Korvane/Cello.sfz", "Cello_sfz" },     { "/Korvane/Bassoon.sfz", "Bassoon_sfz" },
    { "/Korvane/Sax.sfz", "Sax_sfz" },         { "/Korvane/Brass.sfz", "Brass_sfz" },
    { "/Korvane/Clarinet.sfz", "Clarinet_sfz" }, { "/Korvane/Flute.sfz", "Flute_sfz" },
};
constexpr const char* kBuiltInFolder = "/Korvane/";

bool isBlank (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

// Drops every "//" comment up to, not including, the next line feed.
std::string withoutComments (const std::string& text)
{
    // The search pays no heed to quotes: a "//" inside a value starts a comment too.
    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size();)
    {
        const auto comment = text.find ("//", i);
        if (comment == std::string::npos)
        {
            out.append (text, i, std::string::npos);
            break;
        }
        out.append (text, i, comment - i);
        const auto lineEnd = text.find ('\n', comment);
        // Continues on the line feed itself, so it is copied with the next stretch. "a=1 // x",
        // line feed, "b=2" thus stays two lines; without the line feed b would run into a's value.
        i = lineEnd == std::string::npos ? text.size() : lineEnd;
    }
    return out;
}

// A number value in the stored form: an integer in plain decimal form (no leading zeros, no
// "-0", any length), a number with a '.' in its shortest decimal form.
std::string numberText (std::string_view number)
{
    if (number.find ('.') != std::string_view::npos)
    {
        double value = 0.0;
        const auto* first = number.data();
        const auto* last = number.data() + number.size();
        // A lone "." or a number outside the range of double becomes 0; "1.2.3" is read up to the
        // second dot and gives "1.2".
        if (std::from_chars (first, last, value).ec != std::errc())
            value = 0.0;
        char buffer[64];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        return std::string (buffer, result.ptr);
    }
    // Integers are handled as characters and never converted, so their length cannot overflow
    // anything here. "-007" gives "-7"; "000", "-0" and a lone "-" give "0".
    const bool negative = ! number.empty() && number.front() == '-';
    auto digits = number.substr (negative ? 1 : 0);
    while (! digits.empty() && digits.front() == '0')
        digits.remove_prefix (1);
    if (digits.empty())
        return "0";
    return (negative ? "-" : "") + std::string (digits);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reads one token (step 3 of the parser) into key/value pairs.
void readToken (std::string_view s, Pairs& pairs)
{
    // Pairs are appended strictly in text order, because ParseSfzText applies each one to the
    // group and region opened before it. Each pass either consumes characters or stops in front of
    // a '<' that the next pass consumes.
    const size_t n = s.size();
    size_t pos = 0;
    while (pos < n)
    {
        // (a) blanks
        while (pos < n && isBlank (s[pos]))
            ++pos;
        if (pos >= n)
            return;

        // (b) a header: its name in lower case; without a closing '>' the token's rest is lost
        if (s[pos] == '<')
        {
            const auto close = s.find ('>', pos + 1);
            if (close == std::string_view::npos)
                return;
            std::string name (s.substr (pos + 1, close - pos - 1));
            for (auto& c : name)
                if (c >= 'A' && c <= 'Z')
                    c = (char) (c - 'A' + 'a');
            // A header travels as an ordinary pair under the key "header". Its name is in lower
            // case by now, so "<Region>" and "<region>" reach the parser alike.
            pairs.emplace_back ("header", std::move (name));
            pos = close + 1;
        }

        // (c) key/value pairs until the token ends or a '<' comes
        for (;;)
        {
            while (pos < n && isBlank (s[pos]))
                ++pos;
            if (pos >= n || s[pos] == '<')
                break;
            const size_t keyStart = pos;
            while (pos < n && s[pos] != '<' && s[pos] != '=' && s[pos] != '\r' && s[pos] != '\n')
                ++pos;
            // Blanks before the '=' stay in the key: "lovel = 5" gives the key "lovel " with a
            // trailing blank. ParseSfzText therefore compares only the beginning of a key.
            std::string key (s.substr (keyStart, pos - keyStart));
            if (pos >= n || s[pos] != '=')
            {
                if (key.empty())
                    break;
                // A word that meets a '<', a line break or the token's end before an '=' is kept
                // as a key with an empty value.
                pairs.emplace_back (std::move (key), std::string());
                continue;
            }

            // (d) the value, right after the '='
            const size_t valueStart = ++pos;
            // Only a number that directly follows the '=' is brought into the stored form. In
            // "lovel = 5" the blank comes first, so the value takes the text path below and keeps
            // that blank.
            if (valueStart < n && (s[valueStart] == '-' || s[valueStart] == '.' || isDigit (s[valueStart])))
            {
                size_t end = valueStart + (s[valueStart] == '-' ? 1 : 0);
                // The number ends at the first character that is neither digit nor dot, so
                // "lovel=64 hivel=127" yields 64 and leaves " hivel=127" to be read as the next
                // pair. A '-' counts only at the front.
                while (end < n && (isDigit (s[end]) || s[end] == '.'))
                    ++end;
                pairs.emplace_back (std::move (key), numberText (s.substr (valueStart, end - valueStart)));
                pos = end;
                continue;
            }
            size_t end = valueStart;
            while (end < n && s[end] != '<' && s[end] != '\r' && s[end] != '\n' && s[end] != '=')
                ++end;
            if (end < n && s[end] == '=')
            {
                // A second opcode on the line: the value ends at the last blank before its '='.
                size_t blank = end;
                // In "sample=a b.wav lovel=64" the scan stops at the '=' after lovel and walks
                // back to the blank before that word. The value becomes "a b.wav" with its inner
                // blank kept, and reading goes on with lovel. If there is no blank, as in
                // "x=foo=3", x gets an empty value and foo becomes the next key.
                while (blank > valueStart && ! isBlank (s[blank - 1]))
                    --blank;
                if (blank > valueStart)
                    end = blank - 1;
                else
                    end = valueStart;
            }
            std::string value (s.substr (valueStart, end - valueStart));
            // Backslash paths become slash paths, so "Cello\a.wav" is stored as "Cello/a.wav".
            // This holds for every text value, labels included.
            std::replace (value.begin(), value.end(), '\\', '/');
            pairs.emplace_back (std::move (key), std::move (value));
            pos = end;
        }
    }
}

// Compares the beginning only, since keys may carry trailing blanks. A longer key with the same
// beginning matches as well.
bool startsWith (const std::string& key, std::string_view name)
{
    return key.size() >= name.size() && std::string_view (key).substr (0, name.size()) == name;
}

// Removes the blanks that the text path of readToken leaves around a value, such as the one after
// "= ".
juce::String trimmed (const std::string& value) { return juce::String::fromUTF8 (value.data(), (int) value.size()).trim(); }

juce::String embeddedText (const char* resource)
{
    int size = 0;
    const auto* bytes = findEmbeddedResource (resource, size);
    // An unknown resource gives an empty text, which parses to no groups at all.
    return bytes != nullptr ? juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), size) : juce::String();
}

// The sample's file; a relative path is taken against the target's folder.
juce::File sampleFile (const juce::String& sample, const juce::File& target)
{
    return resolveBankPath (sample, target.getParentDirectory());
}
} // namespace sfz_bank_detail

void ParseSfzText (const juce::String& text, std::vector<SampleGroup>& groups)
{
    using namespace sfz_bank_detail;

    // Steps 1 and 2: comments out, then tokens split at CR, LF and tab; quoted stretches keep
    // their breaks and their quotes.
    juce::StringArray tokens;
    // Comments have to be gone before this split: a comment ends at its line feed, and the split
    // takes the line feeds out.
    tokens.addTokens (juce::String::fromUTF8 (withoutComments (text.toStdString()).c_str()), "\r\n\t", "\"");

    Pairs pairs;
    for (const auto& token : tokens)
        readToken (std::string_view (token.toRawUTF8(), token.getNumBytesAsUTF8()), pairs);

    // Step 4: pairs to groups and regions. Indices, not pointers: appending moves the lists.
    int counter = 1;
    constexpr size_t none = (size_t) -1;
    size_t group = none;
    size_t region = none;
    juce::String defaultPath;
    auto newGroup = [&] {
        SampleGroup g;
        // The number counts groups made by this call, not groups in the list, so the first group
        // appended to a filled list is again "Group 1". A group that later gets a label has still
        // used up its number.
        g.label = "Group " + juce::String (counter++);
        groups.push_back (std::move (g));
        group = groups.size() - 1;
        // Closes the last region. Region opcodes between a new group header and its first region
        // header then find no region and are dropped, instead of changing the previous group's
        // last region.
        region = none;
    };

    // Field pointers let one loop serve these opcodes. No name here is the beginning of another,
    // so a key sets at most one field.
    static constexpr std::pair<std::string_view, int32_t SampleRegion::*> integerOpcodes[] = {
        { "pitch_keycenter", &SampleRegion::pitch_keycenter },
        { "offset", &SampleRegion::offset },
        { "end", &SampleRegion::end },
        { "lovel", &SampleRegion::lovel },
        { "hivel", &SampleRegion::hivel },
        { "loop_start", &SampleRegion::loop_start },
        { "loop_end", &SampleRegion::loop_end },
    };

    for (const auto& [key, value] : pairs)
    {
        if (key == "header")
        {
            if (value == "group")
                newGroup();
            else if (value == "region")
            {
                // A region that comes before any group header gets a group of its own, with a
                // generated label.
                if (group == none)
                    newGroup();
                groups[group].regions.emplace_back();
                region = groups[group].regions.size() - 1;
            }
            continue;
        }
        SampleRegion* current = region != none ? &groups[group].regions[region] : nullptr;
        if (startsWith (key, "group_label") && group != none)
            groups[group].label = trimmed (value);
        // The default path belongs to the text, not to a group: it needs no open group, and a new
        // group does not reset it. It affects the samples that follow until another one replaces
        // it.
        if (startsWith (key, "default_path"))
            defaultPath = trimmed (value);
        // The two parts are joined as they stand, so the default path must bring its own slash:
        // "/a/" and "x.wav" give "/a/x.wav", but "/a" gives "/ax.wav". A sample read before the
        // default path gets no prefix.
        if (startsWith (key, "sample") && current != nullptr)
            current->sample = defaultPath + trimmed (value);
        for (const auto& [name, field] : integerOpcodes)
            if (startsWith (key, name) && current != nullptr)
                current->*field = readDecimalInt (value);
    }

    // Step 5: the finishing pass, over every group in the list.
    for (auto& g : groups)
        for (auto& r : g.regions)
        {
            if (r.sample.isEmpty())
                r.sample = defaultPath;
            // A range of 0..0 counts as not given, even when the text states it. Only both zeros
            // together trigger this: 64..0 stays as it is.
            if (r.lovel == 0 && r.hivel == 0)
                r.hivel = 127;
        }
}

bool IsBuiltInSfzBank (const juce::File& path)
{
    const auto fullPath = path.getFullPathName();
    for (const auto& bank : sfz_bank_detail::builtInBanks)
        if (fullPath == bank.path)
            return true;
    return false;
}

std::string BuiltInSfzBankPath (const std::string& fileName)
{
    const auto path = sfz_bank_detail::kBuiltInFolder + fileName;
    for (const auto& bank : sfz_bank_detail::builtInBanks)
        if (path == bank.path)
            return path;
    return {};
}

bool ReadSfzBank (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>&)
{
    const auto fullPath = path.getFullPathName();
    // The table is asked first, so a disk file at one of these paths is never read.
    for (const auto& bank : sfz_bank_detail::builtInBanks)
        if (fullPath == bank.path)
        {
            ParseSfzText (sfz_bank_detail::embeddedText (bank.resource), groups);
            return true;
        }
    // An unreadable file also ends here with an empty text and still returns true. A caller learns
    // that nothing was read only from the list not having grown.
    ParseSfzText (readBankText (path), groups);
    return true;
}

std::string FormatSfzBank (const std::vector<SampleGroup>& groups, const juce::File& target)
{
    std::string text;
    for (const auto& group : groups)
    {
        const auto label = group.label.toStdString();
        // The label after the slashes is for people reading the file, as the parser cuts it as a
        // comment. The group_label line below is what brings the label back.
        text += "\n\n<group> // " + label + "\n";
        text += "group_label=" + label + "\n";
        juce::String folder;
        if (! group.regions.empty())
        {
            // The first region's folder serves the whole group. With "/S/Cello" as folder,
            // "/S/Cello/a.wav" is written as "a.wav" and "/S/Sax/b.wav" as "../Sax/b.wav".
            folder = sfz_bank_detail::sampleFile (group.regions.front().sample, target).getParentDirectory().getFullPathName();
            // A folder anywhere inside this library is replaced by the library's fixed sample
            // root. Sample paths are then relative to that root, so a file in its sub-folder
            // "Strings" is written as "Strings/a.wav".
            if (folder.contains ("GarageBand/Instrument Library"))
                folder = "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files";
            // The closing slash is needed because the parser puts default path and sample together
            // without adding one.
            text += "default_path = " + folder.toStdString() + "/\n";
        }
        text += "\n";
        // An empty folder falls back to the root, so relative paths still have a base.
        const juce::File folderFile (folder.isNotEmpty() ? folder : juce::String ("/"));
        for (const auto& r : group.regions)
        {
            text += "<region>\n";
            const auto file = sfz_bank_detail::sampleFile (r.sample, target);
            // A sample that resolves to the folder itself gets no sample line; on reading, the
            // finishing pass fills such a region from the default path.
            if (file.getFullPathName() != folder)
                text += "sample = " + file.getRelativePathFrom (folderFile).toStdString() + "\n";
            text += "pitch_keycenter = " + std::to_string (r.pitch_keycenter) + "\n";
            text += "lovel = " + std::to_string (r.lovel) + "\n";
            text += "hivel = " + std::to_string (r.hivel) + "\n";
            text += "offset = " + std::to_string (r.offset) + "\n";
            text += "end = " + std::to_string (r.end) + "\n";
            text += "\n";
        }
    }
    return text;
}

std::string WriteSfzBank (const std::vector<SampleGroup>& groups, const juce::File& target)
{
    return replaceFileWithCrLfText (target, FormatSfzBank (groups, target));
}

void ScanSfzBankFolder (juce::Array<juce::PluginDescription>& descriptions, ModuleAPI& api)
{
    // The folder is looked up, not made: a data folder without "Instruments" lists nothing.
    const auto folder = appDataFile ({}).getChildFile ("Instruments");
    if (! folder.isDirectory())
        return;
    api.Log (("Loading SFZ samplebanks from: " + folder.getFullPathName()).toStdString(), true);

    constexpr int maxBanks = 1000;
    int found = 0;
    // Links are followed but never round a cycle, so a looping folder link cannot stall the scan.
    for (const auto& file : ListFolder (folder, FolderListing::files, true, "*.sfz"))
    {
        // The count is tested before it is raised: banks 1 to 1000 see 0 to 999 and pass, the next
        // one ends the loop.
        if (found++ >= maxBanks)
            break;
        api.Log (("  - " + file.getFileNameWithoutExtension()).toStdString(), true);
        juce::PluginDescription description;
        // All three fields hold the bare file name, so an entry does not tell which sub-folder its
        // bank lies in.
        description.name = file.getFileName();
        description.descriptiveName = file.getFileName();
        description.fileOrIdentifier = file.getFileName();
        descriptions.add (description);
    }
}
