#pragma once

// Builds EXS instrument files byte by byte for the tests, the benchmark and the fuzz seeds:
// chunks with their 84-byte headers and zone, group and sample bodies, in either byte order,
// with any declared sizes. Nothing here comes from an existing instrument.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct ExsChunk
{
    uint32_t kind = 0;                // 1 zone, 2 group, 3 sample, others skipped
    std::vector<uint8_t> body;
    std::optional<int32_t> declared;  // the size field when it differs from the body's size
    int32_t number = 0;
    std::string name;
};

class ExsFileBuilder
{
public:
    explicit ExsFileBuilder (bool bigEndianFile = true, std::string signatureText = {})
        : bigEndian (bigEndianFile),
          signature (signatureText.empty() ? (bigEndianFile ? "SOBT" : "TBOS") : std::move (signatureText))
    {
    }

    // A field written into a body at an offset counted from the chunk's start (the body starts
    // at 84), growing the body as needed.
    static void PutByte (ExsChunk& c, int at, int value)
    {
        const auto i = (size_t) (at - 84);
        if (c.body.size() <= i)
            c.body.resize (i + 1, 0);
        c.body[i] = (uint8_t) value;
    }
    void PutInt (ExsChunk& c, int at, int32_t value) const
    {
        const auto v = (uint32_t) value;
        for (int k = 0; k < 4; ++k)
            PutByte (c, at + k, (int) (bigEndian ? v >> (24 - 8 * k) : v >> (8 * k)) & 0xFF);
    }
    static void PutText (ExsChunk& c, int at, const std::string& text, int width)
    {
        for (int k = 0; k < width; ++k)
            PutByte (c, at + k, k < (int) text.size() ? (unsigned char) text[(size_t) k] : 0);
    }

    struct ZoneFields
    {
        int options = 0;
        int rootKey = 60;
        int velocityLow = 0;
        int velocityHigh = 127;
        int32_t start = 0;
        int32_t end = 0;
        int32_t loopStart = 0;
        int32_t loopEnd = 0;
        bool loopOn = false;
        int32_t group = 0;
        int32_t sample = 0;
        int bodySize = 104;
    };

    ExsChunk Zone (const ZoneFields& z, const std::string& name = "zone") const
    {
        ExsChunk c { 1, std::vector<uint8_t> ((size_t) z.bodySize, 0), {}, 0, name };
        PutByte (c, 84, z.options);
        PutByte (c, 85, z.rootKey);
        PutByte (c, 93, z.velocityLow);
        PutByte (c, 94, z.velocityHigh);
        PutInt (c, 96, z.start);
        PutInt (c, 100, z.end);
        PutInt (c, 104, z.loopStart);
        PutInt (c, 108, z.loopEnd);
        PutByte (c, 117, z.loopOn ? 1 : 0);
        PutInt (c, 172, z.group);
        PutInt (c, 176, z.sample);
        c.body.resize ((size_t) z.bodySize, 0);
        return c;
    }

    ExsChunk Group (const std::string& name, int32_t link = -1) const
    {
        ExsChunk c { 2, std::vector<uint8_t> (84, 0), {}, 0, name };
        PutInt (c, 164, link);
        return c;
    }

    // A sample chunk; bodies of 592 and 600 bytes carry the file name in their own field.
    ExsChunk Sample (const std::string& name, const std::string& folder, const std::string& fileName = {},
                     int bodySize = 592) const
    {
        ExsChunk c { 3, std::vector<uint8_t> ((size_t) bodySize, 0), {}, 0, name };
        PutText (c, 164, folder, 256);
        if (bodySize >= 421 - 84)
            PutText (c, 420, fileName, 256);
        c.body.resize ((size_t) bodySize, 0);
        return c;
    }

    // The first chunk: an instrument header of kind 0 whose size field is the file's size
    // marker.
    void Header (int32_t declaredSize = 0, size_t bodySize = 0)
    {
        ExsChunk c { 0, std::vector<uint8_t> (bodySize, 0), declaredSize, 0, "instrument" };
        chunks.insert (chunks.begin(), std::move (c));
    }

    ExsFileBuilder& Add (ExsChunk c)
    {
        chunks.push_back (std::move (c));
        return *this;
    }

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        for (const auto& c : chunks)
        {
            const auto start = out.size();
            out.resize (start + 84, 0);
            auto putInt = [&] (size_t at, uint32_t v) {
                for (int k = 0; k < 4; ++k)
                    out[start + at + (size_t) k] = (uint8_t) ((bigEndian ? v >> (24 - 8 * k) : v >> (8 * k)) & 0xFF);
            };
            putInt (0, c.kind << 24);
            putInt (4, (uint32_t) c.declared.value_or ((int32_t) c.body.size()));
            putInt (8, (uint32_t) c.number);
            std::memcpy (out.data() + start + 16, signature.data(), std::min<size_t> (4, signature.size()));
            for (size_t k = 0; k < 64 && k < c.name.size(); ++k)
                out[start + 20 + k] = (uint8_t) c.name[k];
            out.insert (out.end(), c.body.begin(), c.body.end());
        }
        return out;
    }

    std::vector<ExsChunk> chunks;

private:
    bool bigEndian;
    std::string signature;
};
} // namespace tonvexa::test
