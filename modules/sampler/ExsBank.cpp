/*
 * Parses an EXS instrument held in memory into zones, groups and samples, then turns it into
 * sample groups of a bank. ReadExsBank runs the whole path: file bytes, chunk walk, group chains,
 * then one SampleGroup per instrument group. Zones name their group and sample by position in
 * chunk order, so a zone, group or sample chunk is either stored or makes the whole read fail,
 * never skipped. Chunk fields are read through ChunkView, which answers 0 or empty text beyond the
 * data. The caller's groups are touched only after the read has succeeded.
 */
#include "modules/sampler/ExsBank.h"

#include "modules/sampler/SampleBankFiles.h"

#include <algorithm>
#include <cstring>

namespace exs_bank_detail
{
// Field offsets in the readers count from the start of the chunk, header included, so a body of
// 104 bytes makes a chunk of 188.
constexpr int64_t chunkHeaderSize = 84;
// A declared size from 32769 up has 32768 taken off when the file's first size field is also that
// large: 32872 then means a body of 104 bytes.
constexpr int32_t largeSizeMarker = 32769;
constexpr int32_t largeSizeBias = 32768;

enum ChunkKind
{
    zoneChunk = 1,
    groupChunk = 2,
    sampleChunk = 3
};

// The bytes of one chunk as far as both its declared length and the file reach.
class ChunkView
{
public:
    // The view does not own the bytes, so the file buffer must outlive it. A chunk at 900 declared
    // 188 long in a 1000-byte file gets 100 readable bytes.
    ChunkView (const uint8_t* file, int64_t fileSize, int64_t start, int64_t declaredLength, bool bigEndian)
        : data (file + start),
          available (std::clamp<int64_t> (std::min (declaredLength, fileSize - start), 0, fileSize)),
          bigEndian (bigEndian)
    {
    }

    // All four bytes must fit or the answer is 0: with 100 bytes available, offset 96 is read and
    // 97 is not. The bytes are widened to unsigned before shifting so that a high top byte does
    // not overflow a signed int.
    int32_t Int (int64_t at) const noexcept
    {
        if (at < 0 || at + 4 > available)
            return 0;
        const uint8_t* p = data + at;
        const uint32_t v = bigEndian ? (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3]
                                     : (uint32_t) p[3] << 24 | (uint32_t) p[2] << 16 | (uint32_t) p[1] << 8 | p[0];
        return (int32_t) v;
    }

    uint8_t Byte (int64_t at) const noexcept { return at >= 0 && at < available ? data[at] : 0; }
    int8_t SignedByte (int64_t at) const noexcept { return (int8_t) Byte (at); }

    // A fixed-size text field: cut at the first zero byte, trailing white space stripped;
    // empty when the field does not fit whole.
    juce::String Text (int64_t at, int64_t width) const
    {
        if (at < 0 || at + width > available)
            return {};
        const char* p = reinterpret_cast<const char*> (data + at);
        size_t length = 0;
        while (length < (size_t) width && p[length] != 0)
            ++length;
        while (length > 0 && (p[length - 1] == ' ' || (p[length - 1] >= '\t' && p[length - 1] <= '\r')))
            --length;
        return textFromBankBytes (p, length);
    }

private:
    const uint8_t* data;
    int64_t available;
    bool bigEndian;
};

// The caller has checked for a body of at least 104 bytes, so the fields up to offset 187 lie
// inside the declared length. The two later ones depend on chunkLength, and Int still gives 0 when
// only part of the number is there.
ExsInstrument::Zone readZone (const ChunkView& c, int64_t chunkLength)
{
    ExsInstrument::Zone z;
    z.number = c.Int (8);
    z.name = c.Text (20, 64);
    z.options = c.Byte (84);
    z.option1 = (z.options & 2) == 0;
    z.option2 = (z.options & 4) != 0;
    z.option3 = (z.options & 8) != 0;
    z.rootKey = c.SignedByte (85);
    z.kept86 = c.SignedByte (86);
    z.kept87 = c.SignedByte (87);
    z.kept88 = c.SignedByte (88);
    z.kept90 = c.Byte (90);
    z.kept91 = c.Byte (91);
    z.velocityLow = c.SignedByte (93);
    z.velocityHigh = c.SignedByte (94);
    z.sampleStart = c.Int (96);
    z.sampleEnd = c.Int (100);
    z.loopStart = c.Int (104);
    z.loopEnd = c.Int (108);
    z.kept112 = c.Int (112);
    const auto loopBits = c.Byte (117);
    z.loopOn = (loopBits & 1) != 0;
    z.loopBit1 = (loopBits & 2) != 0;
    z.kept164 = c.SignedByte (164);
    // The byte counts only when bit 0x40 of the options is set; otherwise -1 stands for no value.
    z.kept166 = (z.options & 0x40) != 0 ? c.SignedByte (166) : (int8_t) -1;
    z.groupIndex = c.Int (172);
    z.sampleIndex = c.Int (176);
    z.kept188 = chunkLength > 188 ? c.Int (188) : 0;
    z.kept192 = chunkLength >= 193 ? c.Int (192) : 0;
    return z;
}

// No minimum size is asked of a group chunk: fields beyond its end come out as 0 or empty text.
ExsInstrument::Group readGroup (const ChunkView& c)
{
    ExsInstrument::Group g;
    g.name = c.Text (20, 64);
    g.kept84 = c.Byte (84);
    g.kept85 = c.Byte (85);
    g.kept86 = c.Byte (86);
    g.kept89 = c.Byte (89);
    g.kept90 = c.Byte (90);
    g.kept157 = c.Byte (157);
    g.kept158 = c.Byte (158);
    g.link = c.Int (164);
    return g;
}

// The sample's folder: kept when it holds the sample's file; otherwise a folder below
// "/Library/GarageBand/" is looked for below "/Library/Application Support/GarageBand/".
juce::String locateFolder (const juce::String& folder, const juce::String& fileName)
{
    if (juce::File::isAbsolutePath (folder) && fileName.isNotEmpty()
        && juce::File (folder).getChildFile (fileName).existsAsFile())
        return folder;
    // The new path is returned without looking for the file there.
    if (folder.contains ("/Library/GarageBand/"))
        return folder.replaceFirstOccurrenceOf ("/Library/GarageBand/", "/Library/Application Support/GarageBand/");
    return folder;
}

ExsInstrument::Sample readSample (const ChunkView& c, int64_t chunkLength)
{
    ExsInstrument::Sample s;
    s.number = c.Int (8);
    s.name = c.Text (20, 64);
    s.kept88 = c.Int (88);
    s.kept92 = c.Int (92);
    s.kept96 = c.SignedByte (96);
    s.kept112 = c.Int (112);
    // The file name field covers 420..675. A 336-byte body ends the chunk at 420, just before it,
    // so the sample's own name is used; bodies of 592 and 600 give lengths 676 and 684, which hold
    // it whole. It must be read before the folder, whose search needs it.
    s.fileName = chunkLength >= 421 ? c.Text (420, 256) : s.name;
    s.folder = locateFolder (c.Text (164, 256), s.fileName);
    return s;
}

// The group chains: for each group not yet in a chain, walk back to the start of its chain
// (through the first group, by index, that links to the current one; self-links do not count;
// never round a cycle), then forward along the links until a link is -1 or names a group
// already taken (by an earlier chain or this walk). A link outside the list leads to group 0.
// Every group is walked into at most one chain, so the pass stays linear in the group count.
void buildChains (ExsInstrument& instrument)
{
    auto& groups = instrument.groups;
    const auto n = (int32_t) groups.size();
    auto linkOf = [&] (int32_t g) {
        const auto link = groups[(size_t) g].link;
        return link == -1 ? -1 : (link < 0 || link >= n ? 0 : link);
    };
    // Built once so that each step back is a single lookup. Since j rises, the lowest linker wins:
    // if groups 2 and 5 both link to 3, entry 3 holds 2.
    std::vector<int32_t> firstLinker ((size_t) n, -1);
    for (int32_t j = 0; j < n; ++j)
    {
        const auto target = linkOf (j);
        if (target >= 0 && target != j && firstLinker[(size_t) target] < 0)
            firstLinker[(size_t) target] = j;
    }

    // A group counts as visited only if it carries the current stamp, so raising the stamp clears
    // all marks without refilling the list for each walk.
    std::vector<uint32_t> visited ((size_t) n, 0);
    std::vector<char> taken ((size_t) n, 0);
    uint32_t stamp = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (taken[(size_t) i])
            continue;
        ++stamp;
        int32_t start = i;
        visited[(size_t) start] = stamp;
        // No check of taken is needed here: when a group is taken, its link target is taken in the
        // same walk or was before, so an untaken group has no taken linker.
        for (auto previous = firstLinker[(size_t) start]; previous >= 0 && visited[(size_t) previous] != stamp;
             previous = firstLinker[(size_t) start])
        {
            start = previous;
            visited[(size_t) start] = stamp;
        }

        // A fresh stamp, because the walk back has marked the very groups that the walk forward
        // must pass through.
        ++stamp;
        std::vector<int32_t> walk { start };
        visited[(size_t) start] = stamp;
        for (auto next = linkOf (start); next >= 0 && ! taken[(size_t) next] && visited[(size_t) next] != stamp;
             next = linkOf (next))
        {
            walk.push_back (next);
            visited[(size_t) next] = stamp;
        }
        // A group alone forms no chain and is not marked as taken.
        if (walk.size() < 2)
            continue;
        for (const auto g : walk)
            taken[(size_t) g] = 1;
        // Stored from the end of the links to their start: 0 to 1 to 2 is kept as 2, 1, 0, which
        // gives group 2 place 1, group 1 place 2 and group 0 place 3.
        instrument.chains.emplace_back (walk.rbegin(), walk.rend());
    }

    // Places count from 1 so that 0 can mean "not placed yet".
    for (const auto& chain : instrument.chains)
        for (size_t place = 0; place < chain.size(); ++place)
            if (groups[(size_t) chain[place]].chainPlace == 0)
                groups[(size_t) chain[place]].chainPlace = (int32_t) place + 1;
}
} // namespace exs_bank_detail

// The instrument is emptied first. After a false answer it may hold the chunks read up to that
// point, with no chains built, so callers must not use it.
bool ReadExsInstrumentFromBytes (ExsInstrument& instrument, const void* bytes, size_t size)
{
    using namespace exs_bank_detail;
    instrument = ExsInstrument();
    const auto* file = static_cast<const uint8_t*> (bytes);
    const auto fileSize = (int64_t) size;
    // The tag takes up bytes 16..19, so 20 bytes are the least that can be compared.
    if (file == nullptr || fileSize < 20)
        return false;

    // The tag's spelling gives the byte order: the forms beginning with S mean big-endian, their
    // reversals little-endian.
    bool bigEndian = false;
    if (std::memcmp (file + 16, "SOBT", 4) == 0 || std::memcmp (file + 16, "SOBJ", 4) == 0)
        bigEndian = true;
    else if (std::memcmp (file + 16, "TBOS", 4) != 0 && std::memcmp (file + 16, "JBOS", 4) != 0)
        return false;

    const ChunkView whole (file, fileSize, 0, fileSize, bigEndian);
    const int32_t sizeMarker = whole.Int (4);

    // 64-bit offsets and a body size of at least 0: every chunk moves the walk forward.
    for (int64_t start = 0; start + chunkHeaderSize < fileSize;)
    {
        const ChunkView header (file, fileSize, start, chunkHeaderSize, bigEndian);
        const int32_t word = header.Int (0);
        const int32_t declared = header.Int (4);
        const int64_t body = sizeMarker >= largeSizeMarker && declared >= largeSizeMarker
                                 ? (int64_t) declared - largeSizeBias
                                 : (int64_t) declared;
        if (body < 0)
            return false;
        const int64_t chunkLength = chunkHeaderSize + body;
        const ChunkView chunk (file, fileSize, start, chunkLength, bigEndian);
        // The kind is the low half of the word's top byte: 0x01000101 gives 1, a zone. The mask
        // also drops the sign bits that the shift brings in for a negative word.
        switch ((word >> 24) & 0x0F)
        {
            case zoneChunk:
                if (body < 104)
                    return false;
                instrument.zones.push_back (readZone (chunk, chunkLength));
                break;
            case groupChunk:
                instrument.groups.push_back (readGroup (chunk));
                break;
            case sampleChunk:
                // Only the sizes whose field layout readSample knows are accepted.
                if (body != 336 && body != 592 && body != 600)
                    return false;
                instrument.samples.push_back (readSample (chunk, chunkLength));
                break;
            default:
                break;
        }
        // Chunks of other kinds are stepped over by their length too. A length reaching past the
        // end simply ends the loop.
        start += chunkLength;
    }

    buildChains (instrument);
    return true;
}

// When the file cannot be read, the instrument stays as the caller passed it; it is emptied only
// once parsing starts.
bool ReadExsInstrument (ExsInstrument& instrument, const juce::File& path)
{
    juce::MemoryBlock bytes;
    if (! readBankFileBytes (path, maxBankFileBytes, bytes))
        return false;
    return ReadExsInstrumentFromBytes (instrument, bytes.getData(), bytes.getSize());
}

// A group without zones is still appended, so instrument group g lands at the old size of the list
// plus g. Zones whose group index is out of range are left out.
void AppendExsGroups (const ExsInstrument& instrument, std::vector<SampleGroup>& groups)
{
    // Zones by group in one pass, keeping chunk order within each group.
    std::vector<std::vector<const ExsInstrument::Zone*>> zonesOfGroup (instrument.groups.size());
    for (const auto& zone : instrument.zones)
        if (zone.groupIndex >= 0 && (size_t) zone.groupIndex < instrument.groups.size())
            zonesOfGroup[(size_t) zone.groupIndex].push_back (&zone);

    groups.reserve (groups.size() + instrument.groups.size());
    for (size_t g = 0; g < instrument.groups.size(); ++g)
    {
        SampleGroup group;
        group.label = instrument.groups[g].name;
        group.regions.reserve (zonesOfGroup[g].size());
        for (const auto* zone : zonesOfGroup[g])
        {
            SampleRegion region;
            juce::String folder, fileName;
            // A zone with no valid sample index keeps its region, with "/" as the sample path.
            if (zone->sampleIndex >= 0 && (size_t) zone->sampleIndex < instrument.samples.size())
            {
                folder = instrument.samples[(size_t) zone->sampleIndex].folder;
                fileName = instrument.samples[(size_t) zone->sampleIndex].fileName;
            }
            region.sample = folder + "/" + fileName;
            region.flag = zone->options & 1;
            region.pitch_keycenter = zone->rootKey;
            region.offset = zone->sampleStart;
            region.end = zone->sampleEnd;
            region.lovel = zone->velocityLow;
            region.hivel = zone->velocityHigh;
            if (zone->loopOn)
            {
                region.loop_start = zone->loopStart;
                // The loop may not run past the sample's end: a loop end of 1200 with a sample end
                // of 1000 becomes 1000.
                region.loop_end = std::min (zone->loopEnd, zone->sampleEnd);
            }
            group.regions.push_back (std::move (region));
        }
        groups.push_back (std::move (group));
    }
}

bool ReadExsBank (const juce::File& path, std::vector<SampleGroup>& groups)
{
    ExsInstrument instrument;
    if (! ReadExsInstrument (instrument, path))
        return false;
    AppendExsGroups (instrument, groups);
    return true;
}

// Reads the value as a two's-complement number of the given width: with 4 bits, 15 becomes 15 - 16
// = -1 and 7 stays 7. Bits above the field are not masked off, so the caller must pass the field
// alone. Widths outside 1..16 return the value unchanged.
int32_t SignExtendField (int32_t value, int bits) noexcept
{
    if (bits < 1 || bits > 16)
        return value;
    return (value & (1 << (bits - 1))) != 0 ? value - (1 << bits) : value;
}
