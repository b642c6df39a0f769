#pragma once

#include "modules/sampler/SampleBank.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// EXS instruments: binary sampler instruments made of chunks for zones, groups and samples.
//
// Every chunk has an 84-byte header (chunk word with the kind in bits 24 to 27, body size,
// number, the signature again, a 64-byte name) and a body. All integers are 32-bit and signed,
// in the byte order the signature at file offset 16 fixes ("SOBT"/"SOBJ" big-endian,
// "TBOS"/"JBOS" little-endian). Texts are fixed-size 8-bit fields cut at the first zero byte
// and stripped of trailing white space. Every field is read within its chunk and the file: a
// field that does not fit reads as 0 or as an empty text.
//
// Only the fields the bank needs reach SampleGroup; the others are kept as read.
struct ExsInstrument
{
    struct Zone
    {
        int32_t number = 0;
        juce::String name;
        uint8_t options = 0;     // bit 0: the region's flag; bit 6: the byte at 166 was read
        bool option1 = false;    // option bit 1, inverted
        bool option2 = false;    // option bit 2
        bool option3 = false;    // option bit 3
        int8_t rootKey = 0;
        int8_t kept86 = 0, kept87 = 0, kept88 = 0;
        uint8_t kept90 = 0, kept91 = 0;
        int8_t velocityLow = 0;
        int8_t velocityHigh = 0;
        int32_t sampleStart = 0;
        int32_t sampleEnd = 0;
        int32_t loopStart = 0;
        int32_t loopEnd = 0;
        int32_t kept112 = 0;
        bool loopOn = false;     // loop bit 0
        bool loopBit1 = false;
        int8_t kept164 = 0;
        int8_t kept166 = -1;     // only read when option bit 6 is set
        int32_t groupIndex = 0;  // position among the file's group chunks
        int32_t sampleIndex = 0; // position among the file's sample chunks
        int32_t kept188 = 0;
        int32_t kept192 = 0;
    };

    struct Group
    {
        juce::String name;
        uint8_t kept84 = 0, kept85 = 0, kept86 = 0, kept89 = 0, kept90 = 0, kept157 = 0, kept158 = 0;
        int32_t link = -1;       // another group by index; -1 none
        int32_t chainPlace = 0;  // 1-based place in the first chain holding it, 0 in none
    };

    struct Sample
    {
        int32_t number = 0;
        juce::String name;
        int32_t kept88 = 0, kept92 = 0;
        int8_t kept96 = 0;
        int32_t kept112 = 0;
        juce::String folder;
        juce::String fileName;
    };

    std::vector<Zone> zones;
    std::vector<Group> groups;
    std::vector<Sample> samples;
    // Chains of groups linked to each other, each in reverse order of the walk along the links.
    std::vector<std::vector<int32_t>> chains;
};

// Reads an instrument file. False, `instrument` untouched, when the path is not a regular file
// of at most maxBankFileBytes. Otherwise empties `instrument` and reads: false when the
// signature is wrong, a zone body is shorter than 104 bytes, a sample body is not 336, 592 or
// 600 bytes, or a body size is negative (what was read before stays); true when the walk
// reaches the end of the file. [any] Not the audio thread.
bool ReadExsInstrument (ExsInstrument& instrument, const juce::File& path);

// ReadExsInstrument over bytes already in memory. [any]
bool ReadExsInstrumentFromBytes (ExsInstrument& instrument, const void* bytes, size_t size);

// Reads the instrument and appends one group per group chunk, in chunk order (also groups
// without zones), each with one region per zone of that group in chunk order. False, nothing
// appended, when the read fails. [any] Not the audio thread.
bool ReadExsBank (const juce::File& path, std::vector<SampleGroup>& groups);

// The groups of an instrument already read, appended to `groups`. [any]
void AppendExsGroups (const ExsInstrument& instrument, std::vector<SampleGroup>& groups);

// A field of 1 to 16 bits read as signed: value - 2^bits when bit (bits - 1) is set. [any]
int32_t SignExtendField (int32_t value, int bits) noexcept;
