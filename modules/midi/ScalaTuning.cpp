/*
 * Turns the text of a scale and of a keyboard mapping into a table of 512 frequency multiples, one
 * per key. Text passes through line splitting and strict word conversion into a Scale or
 * KeyboardMapping, and BuildTable then combines the two: key to degree, degree to cents, cents to
 * frequency relative to the reference key. The parsers and BuildTable work on local objects and
 * hand them over only on success, so a failed call leaves the caller's previous data intact.
 * Checks that need both inputs, such as degrees beyond the scale, wait until BuildTable.
 */
#include "modules/midi/ScalaTuning.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace scala
{
namespace
{
std::string Trim (const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace ((unsigned char) s[b]))
        ++b;
    // Trailing white space includes the carriage return that remains when a file with CR LF line
    // ends is read in binary mode and split at line feeds.
    while (e > b && std::isspace ((unsigned char) s[e - 1]))
        --e;
    return s.substr (b, e - b);
}

// The lines that are not comments, trimmed (the description line may be empty).
std::vector<std::string> ContentLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
    {
        // Tested before trimming, so "!" marks a comment only in the first column. Blank lines are
        // kept because an empty description still holds its place.
        if (! line.empty() && line[0] == '!')
            continue;
        lines.push_back (Trim (line));
    }
    return lines;
}

// The first blank-separated word of a line.
std::string FirstWord (const std::string& line)
{
    size_t e = 0;
    while (e < line.size() && ! std::isspace ((unsigned char) line[e]))
        ++e;
    return line.substr (0, e);
}

// A number's text holds printable ASCII only: a NUL or control byte would end the C text the
// conversion reads early, and the number would pass on what stands before it.
bool IsPrintableWord (const std::string& word)
{
    if (word.empty())
        return false;
    for (const char c : word)
        if ((unsigned char) c <= 0x20 || (unsigned char) c >= 0x7f)
            return false;
    return true;
}

// True when the conversion read the word to its last byte.
bool ReadWhole (const std::string& word, const char* end)
{
    return end == word.c_str() + word.size();
}

// Both limits must fit an int, as the accepted value is narrowed to one. The output is written
// only on success.
bool ParseInt (const std::string& word, long long low, long long high, int& out)
{
    if (! IsPrintableWord (word))
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so a stale value from an earlier
    // call would reject a good number.
    errno = 0;
    const long long v = std::strtoll (word.c_str(), &end, 10);
    if (errno != 0 || ! ReadWhole (word, end) || v < low || v > high)
        return false;
    out = (int) v;
    return true;
}

bool ParseDouble (const std::string& word, double& out)
{
    if (! IsPrintableWord (word))
        return false;
    char* end = nullptr;
    const double v = std::strtod (word.c_str(), &end);
    // Overflow gives infinity, which the finite test catches along with a written "inf" or "nan".
    if (! ReadWhole (word, end) || ! std::isfinite (v))
        return false;
    out = v;
    return true;
}

// Only the first word counts, so text after the number is ignored. "701.955" is read as cents,
// "3/2" as a ratio and "2" as 2/1, which is 1200 cents.
bool ParseTone (const std::string& line, Tone& tone)
{
    const std::string word = FirstWord (line);
    if (word.find ('.') != std::string::npos)
    {
        double cents = 0.0;
        if (! ParseDouble (word, cents))
            return false;
        tone.cents = cents;
    }
    else
    {
        const size_t slash = word.find ('/');
        const std::string a = word.substr (0, slash);
        const std::string b = slash == std::string::npos ? "1" : word.substr (slash + 1);
        if (! IsPrintableWord (a) || ! IsPrintableWord (b))
            return false;
        char* end = nullptr;
        const double n = std::strtod (a.c_str(), &end);
        // strtod also takes signs, "inf" and "nan"; requiring a leading digit keeps them out of
        // ratios.
        if (! ReadWhole (a, end) || ! std::isdigit ((unsigned char) a[0]))
            return false;
        const double d = std::strtod (b.c_str(), &end);
        if (! ReadWhole (b, end) || ! std::isdigit ((unsigned char) b[0]))
            return false;
        if (! (n > 0.0) || ! (d > 0.0) || ! std::isfinite (n) || ! std::isfinite (d))
            return false;
        // The logarithm needs a ratio above 0, which the test before it ensures. For 3/2 this
        // gives about 701.955 cents.
        tone.cents = 1200.0 * std::log2 (n / d);
    }
    tone.value = 1.0 + tone.cents / 1200.0;
    return true;
}

// Division rounding down, for a positive b. Plain division turns -1 / 12 into 0; here it is -1,
// leaving remainder 11, so keys below the middle key fall into the repetition beneath it.
long long FloorDiv (long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Cents of a scale degree (any integer) above degree 0.
double DegreeCents (const Scale& scale, long long degree)
{
    // The scale must have tones, or the division is by zero; BuildTable checks this first. Degree
    // 0 is not stored, so step s sits at index s - 1. With twelve equal tones, degree 14 is octave
    // 1, step 2: 1200 + 200 = 1400 cents; degree -1 is -1200 + 1100 = -100.
    const long long n = (long long) scale.tones.size();
    const long long octave = FloorDiv (degree, n);
    const long long step = degree - octave * n;
    const double period = scale.tones.back().cents;
    return (double) octave * period + (step == 0 ? 0.0 : scale.tones[(size_t) (step - 1)].cents);
}

// The scale degree of a key, or false when the key is unmapped.
bool KeyDegree (const Scale& scale, const KeyboardMapping& m, int key, long long& degree)
{
    const long long offset = (long long) key - m.middleKey;
    if (m.count == 0)
    {
        degree = offset;
        return true;
    }
    const long long repeat = FloorDiv (offset, m.count);
    const long long position = offset - repeat * m.count;
    // A key list shorter than the map size counts as unmapped at the missing positions.
    const int entry = position < (long long) m.keys.size() ? m.keys[(size_t) position] : -1;
    if (entry < 0)
        return false;
    const long long perRepeat = m.octaveDegrees > 0 ? m.octaveDegrees : (long long) scale.tones.size();
    // With map size 12, 7 degrees per repetition and middle key 60, key 74 has offset 14, so
    // repeat 1, position 2; an entry of 1 there gives degree 8.
    degree = repeat * perRepeat + entry;
    return true;
}
} // namespace

Scale EqualTemperament12()
{
    Scale s;
    s.description = "12 tone equal temperament";
    for (int i = 1; i <= 12; ++i)
        s.tones.push_back (Tone { 100.0 * i, 1.0 + 100.0 * i / 1200.0 });
    return s;
}

KeyboardMapping DefaultMapping()
{
    return {};
}

bool ParseScale (const std::string& text, Scale& out, std::string& error)
{
    const auto lines = ContentLines (text);
    if (lines.size() < 2)
    {
        error = "scale text without description and count";
        return false;
    }
    int count = 0;
    if (! ParseInt (FirstWord (lines[1]), 0, kMaxCount, count))
    {
        error = "scale count missing or outside 0 ... 1024";
        return false;
    }
    Scale scale;
    scale.description = lines[0];
    size_t next = 2;
    for (int i = 0; i < count; ++i)
    {
        // Blank lines are skipped between tones, but not between description and count, where the
        // position decides the meaning.
        while (next < lines.size() && lines[next].empty())
            ++next;
        Tone tone;
        if (next >= lines.size() || ! ParseTone (lines[next], tone))
        {
            error = "scale tone " + std::to_string (i + 1) + " missing or malformed";
            return false;
        }
        scale.tones.push_back (tone);
        ++next;
    }
    out = std::move (scale);
    return true;
}

bool ParseMapping (const std::string& text, KeyboardMapping& out, std::string& error)
{
    std::vector<std::string> lines;
    // Unlike in a scale, no line here may be meaningfully empty, so blanks are dropped and the
    // header values sit at fixed indices 0 to 6.
    for (const auto& line : ContentLines (text))
        if (! line.empty())
            lines.push_back (FirstWord (line));
    if (lines.size() < 7)
    {
        error = "mapping header incomplete";
        return false;
    }
    KeyboardMapping m;
    if (! ParseInt (lines[0], 0, kMaxCount, m.count) || ! ParseInt (lines[1], 0, 127, m.firstKey)
        || ! ParseInt (lines[2], 0, 127, m.lastKey) || ! ParseInt (lines[3], 0, 127, m.middleKey)
        || ! ParseInt (lines[4], 0, 127, m.tuningConstantKey) || ! ParseDouble (lines[5], m.tuningFrequency)
        || ! (m.tuningFrequency > 0.0) || ! ParseInt (lines[6], 0, kMaxCount, m.octaveDegrees))
    {
        error = "mapping header malformed";
        return false;
    }
    for (int j = 0; j < m.count; ++j)
    {
        const size_t at = 7 + (size_t) j;
        if (at >= lines.size())
        {
            // Padding keeps the key list exactly as long as the map size.
            m.keys.push_back (-1);
            continue;
        }
        int degree = 0;
        if (lines[at] == "x" || lines[at] == "X")
            m.keys.push_back (-1);
        else if (ParseInt (lines[at], 0, kMaxCount, degree))
            m.keys.push_back (degree);
        else
        {
            error = "mapping entry " + std::to_string (j) + " malformed";
            return false;
        }
    }
    out = std::move (m);
    return true;
}

bool ReadTextFile (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::string data;
    char buffer[4096];
    // The last, partial block makes read fail yet still delivers bytes, so gcount decides whether
    // there is more to append.
    while (in.read (buffer, sizeof buffer) || in.gcount() > 0)
    {
        data.append (buffer, (size_t) in.gcount());
        // Checked per block, so an oversized file is abandoned early instead of being loaded
        // whole.
        if (data.size() > (1u << 20))
            return false;
    }
    text = std::move (data);
    return true;
}

bool BuildTable (const Scale& scale, const KeyboardMapping& mapping, Table& table, std::string& error)
{
    if (scale.tones.empty())
    {
        error = "scale without tones";
        return false;
    }
    if (mapping.count < 0 || mapping.count > kMaxCount || (int) mapping.keys.size() > kMaxCount)
    {
        error = "mapping size outside 0 ... 1024";
        return false;
    }
    for (int k : mapping.keys)
        if (k > (int) scale.tones.size())
        {
            error = "mapping names a degree beyond the scale";
            return false;
        }
    long long referenceDegree = 0;
    if (! KeyDegree (scale, mapping, mapping.tuningConstantKey, referenceDegree))
    {
        error = "the tuning constant key is unmapped";
        return false;
    }
    if (! (mapping.tuningFrequency > 0.0) || ! std::isfinite (mapping.tuningFrequency))
    {
        error = "tuning frequency not above 0";
        return false;
    }
    const double referenceCents = DegreeCents (scale, referenceDegree);
    Table made {};
    std::array<bool, kTableSize> mapped {};
    for (int i = 0; i < kTableSize; ++i)
    {
        long long degree = 0;
        if (! KeyDegree (scale, mapping, i - 256, degree))
            continue;
        const double cents = DegreeCents (scale, degree) - referenceCents;
        // With the default mapping and twelve equal tones, key 0 lies 6000 cents below key 60, so
        // 261.6256 / 32 / 8.1758 gives 1.0.
        made[(size_t) i] = mapping.tuningFrequency * std::pow (2.0, cents / 1200.0) / kNoteZeroHz;
        // Extreme cents can overflow to infinity or underflow to 0; both are refused.
        if (! std::isfinite (made[(size_t) i]) || ! (made[(size_t) i] > 0.0))
        {
            error = "tuning beyond the range of numbers";
            return false;
        }
        mapped[(size_t) i] = true;
    }
    int firstMapped = -1;
    for (int i = 0; i < kTableSize && firstMapped < 0; ++i)
        if (mapped[(size_t) i])
            firstMapped = i;
    // Runs upwards so that each unmapped key copies a neighbour already filled, which carries one
    // value across a gap of several keys.
    for (int i = 0; i < kTableSize; ++i)
        if (! mapped[(size_t) i])
            made[(size_t) i] = i < firstMapped ? made[(size_t) firstMapped] : made[(size_t) i - 1];
    table = made;
    return true;
}
} // namespace scala
