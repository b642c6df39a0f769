// The state line: a processor's binary state written as one settings line and read back, and
// what a damaged or missing line gives.

#include "framework/ScriptedProcessor.h"
#include "framework/StateLine.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/CaseLabel.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace state_line_tests
{
// Wraps the lines in a settings block and parses it. The caller owns the node and must keep it
// while using the pointer from get().
std::unique_ptr<PatchNode> Settings (const std::string& lines)
{
    const std::string text = "settings :\n{\n" + lines + "\n}\n";
    PatchParser parser (text.c_str(), (int32_t) text.size());
    return parser.ParseNode();
}

// A processor whose whole state is the bytes it is given.
class BytesProcessor final : public Effect
{
public:
    explicit BytesProcessor (std::string stateBytes) : Effect ("Bytes", "Bytes"), bytes (std::move (stateBytes)) {}
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return {}; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return 0; }
    std::string GetParameterName (int) override { return {}; }
    double GetParameterValue (int) override { return 0.0; }
    void SetParameterValue (int, double) override {}
    // Does nothing, since the tests compare the bytes read back and do not load them into a
    // processor.
    int LoadState (const void*, int) override { return 0; }
    // Written by length, so zero bytes inside the state are kept.
    void SaveState (juce::OutputStream& stream) override { stream.write (bytes.data(), bytes.size()); }

    std::string bytes;
};

TEST (StateLine, WrittenBytesReadBackExactly)
{
    // The first string holds a quote, a zero byte and 0xff. Its length of 5 is passed explicitly
    // because construction from the literal alone would stop at the zero. The second tries a
    // longer state of 300 bytes.
    for (const std::string& bytes : { std::string ("\x01\x02\"\x00\xff", 5), std::string (300, 'x') })
    {
        BytesProcessor processor (bytes);
        ByteBuffer out;
        ASSERT_TRUE (WriteStateLine (out, processor));
        // Another setting comes first, so the reader has to find the state line by its key and not
        // by its position.
        const auto settings = Settings ("other : 2\n" + out.ToString());
        juce::MemoryBlock read;
        ASSERT_TRUE (ReadStateLine (settings.get(), read));
        EXPECT_EQ (std::string (static_cast<const char*> (read.getData()), read.getSize()), bytes);
    }
    BytesProcessor empty ({});
    ByteBuffer out;
    // An empty state is refused and leaves the buffer untouched, so no line with a zero count is
    // written.
    EXPECT_FALSE (WriteStateLine (out, empty));
    EXPECT_EQ (out.ToString(), "");
}

struct BadLine
{
    const char* label;
    std::string lines;
};

class StateLineRefused : public ::testing::TestWithParam<BadLine>
{
};

TEST_P (StateLineRefused, GivesNoBytes)
{
    const auto settings = Settings (GetParam().lines);
    // The block starts with nine bytes, so a refusal that leaves the old contents in place fails
    // the size check.
    juce::MemoryBlock read ("left over", 9);
    EXPECT_FALSE (ReadStateLine (settings.get(), read));
    EXPECT_EQ (read.getSize(), 0u);
}

// A good value is a decimal count, a dot and then the encoded characters. Each case breaks one
// part of that: no line, no text, no dot, a stray letter in the count, a count too large for the
// text, or a count of zero.
INSTANTIATE_TEST_SUITE_P (Cases, StateLineRefused,
                          ::testing::ValuesIn (std::vector<BadLine> {
                              { "NoLine", "other : 1" },
                              { "Empty", "state : \"\"" },
                              { "NoCount", "state : \"abcd\"" },
                              { "CountNotDigits", "state : \"1x.abcd\"" },
                              // A count far beyond the characters that follow would size a
                              // block of gigabytes.
                              { "CountBeyondTheText", "state : \"2000000000.abcd\"" },
                              { "CountOfTenDigits", "state : \"1234567890.abcd\"" },
                              { "ZeroBytes", "state : \"0.\"" },
                          }),
                          tonvexa::test::CaseLabel());

TEST (StateLine, NoSettingsGiveNoBytes)
{
    juce::MemoryBlock read;
    // A null node is accepted as input and is answered like a missing line, with false.
    EXPECT_FALSE (ReadStateLine (nullptr, read));
}
} // namespace state_line_tests
