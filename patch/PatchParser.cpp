/*
 * Turns settings text into a tree of PatchNode objects and reads typed values back out of it.
 * ParseBlock asks ParseNode for one statement after another; ParseNode goes down to ParseSum for a
 * value or back to ParseBlock for braces, and ParseSum, ParseValue and ParseArray call one another
 * for expressions. They share the position, the token buffer and the nesting state, so a token's
 * text has to be copied into a node before the next read. Malformed text raises no parse error:
 * reading stops early and leaves a partial tree. Numbers stay text in the tree until a node reader
 * converts them.
 */
#include "patch/PatchParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdexcept>

namespace patch_parser_detail
{
bool isBlank (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit (unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// The space belongs to a word, so "low pass : 2" has the one name "low pass", while a tab or line
// end separates words. Bytes from 0x80 up are not included: text outside ASCII has to stand in
// quotes, or reading ends there.
bool isWordChar (unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit (c) || c == ' ' || c == '.' || c == '_';
}

// The minus sign is absent on purpose of startsWord: before a digit it opens a word, and elsewhere
// it starts no token and ends reading.
bool isPunctuation (unsigned char c) noexcept
{
    switch (c)
    {
        case '(': case ')': case '+': case ',': case ':': case '=': case '?':
        case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

// Where a word token starts at `i`: a word character, or '-' before a digit.
bool startsWord (const char* text, int32_t length, int32_t i) noexcept
{
    // A space would pass this test too, so callers skip blanks before asking.
    const auto c = (unsigned char) text[i];
    if (isWordChar (c))
        return true;
    return c == '-' && i + 1 < length && isDigit ((unsigned char) text[i + 1]);
}

// The C locale, made once, for locale-independent number reading.
locale_t cLocale() noexcept
{
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", (locale_t) 0);
    return locale;
}

// The first child named `key` whose only child is of one of `kinds`.
const PatchNode* findSettingChild (const PatchNode& node, const std::string& key, const char* kinds) noexcept
{
    // A child with the right name but the wrong shape is passed over, so with "rows : [1]"
    // followed by "rows : 2" a search for "i#" finds the 2. The result is the value node below the
    // named child, not the child itself.
    for (const auto& child : node.children)
        if (child->name == key && child->ChildCount() == 1 && std::strchr (kinds, child->children[0]->kind) != nullptr)
            return child->children[0].get();
    return nullptr;
}
} // namespace patch_parser_detail

// ---------------------------------------------------------------------------------------------
// PatchNode readers

std::string PatchNode::GetText (bool strip) const
{
    std::string result = name;
    if (strip)
        stripQuotes (result);
    return result;
}

std::string PatchNode::GetString (const std::string& key, bool strip) const
{
    if (key.empty())
        return {};
    // The value's kind is not checked: "x : f(1)" gives "f", and an array or a sum gives an empty
    // text because those nodes have no name.
    for (const auto& child : children)
        if (child->name == key && child->ChildCount() == 1)
            return child->children[0]->GetText (strip);
    return {};
}

int PatchNode::GetInt (const std::string& key, int def) const
{
    // Both kinds are needed: ParseValue marks "3" as '#' but "-3" as 'i', since it looks at the
    // first byte alone.
    if (const auto* valueNode = patch_parser_detail::findSettingChild (*this, key, "i#"))
        return std::stoi (valueNode->name);
    return def;
}

int PatchNode::GetIntOrDefault (const std::string& key, int def) const noexcept
{
    try
    {
        return GetInt (key, def);
    }
    catch (const std::exception&)
    {
        return def;
    }
}

double PatchNode::GetChildDouble (const std::string& key, double def) const
{
    for (const auto& child : children)
    {
        if (child->name != key || child->ChildCount() != 1)
            continue;
        const PatchNode& token = *child->children[0];
        const std::string& text = token.name;
        // Negative numbers and those starting with a point arrive as kind 'i', so they are
        // recognised by their first two bytes: "-3" and ".5" pass, "-x" does not.
        const bool signedNumber = token.kind == 'i' && text.size() >= 2 && std::strchr ("+-.", text[0]) != nullptr
                                  && (std::isdigit ((unsigned char) text[1]) != 0 || text[1] == '.');
        if (token.kind != '#' && ! signedNumber)
            continue;
        // std::from_chars accepts a leading minus but no plus, so the plus is stepped over. It
        // ignores the locale, and it stops at the first byte that does not fit: "12.75 dB" gives
        // 12.75.
        const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
        double value = 0.0;
        const auto [end, error] = std::from_chars (first, text.c_str() + text.size(), value);
        if (error == std::errc::result_out_of_range)
            throw std::out_of_range ("number out of range: " + text);
        if (error != std::errc() || end == first)
            throw std::invalid_argument ("not a number: " + text);
        return value;
    }
    return def;
}

bool PatchNode::ReadIntArray (const std::string& key, std::vector<int>& list) const
{
    const auto* array = patch_parser_detail::findSettingChild (*this, key, "a");
    if (array == nullptr)
        return false;
    for (const auto& element : array->children)
    {
        int v = 0;
        try
        {
            v = std::stoi (element->name);
        }
        catch (const std::exception&)
        {
            // A zero holds the place, so later elements keep their index: "[1, x, 3]" appends 1,
            // 0, 3. Nested arrays and sums have an empty name and also count as 0.
            v = 0;
        }
        list.push_back (v);
    }
    return true;
}

PatchNode* PatchNode::FindChild (const char* childName) const noexcept
{
    for (const auto& child : children)
        if (child->name == childName)
            return child.get();
    return nullptr;
}

float PatchNode::FloatValue() const noexcept
{
    const char* start = name.c_str();
    char* end = nullptr;
    // strtof_l sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would wrongly reject this number.
    errno = 0;
    const float v = strtof_l (start, &end, patch_parser_detail::cLocale());
    if (end == start || errno == ERANGE || ! std::isfinite (v))
        return 0.0f;
    return v;
}

bool stripQuotes (std::string& text)
{
    // The size test keeps a lone quote from serving as both opening and closing one. An unclosed
    // quoted token fails the test and keeps its opening quote.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    {
        text = text.substr (1, text.size() - 2);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// PatchParser

PatchParser::PatchParser (const char* textToRead, int32_t textLength)
    : text (textToRead), length (textLength < 0 ? 0 : textLength)
{
    // A zero byte ends reading as if the text ended there.
    if (text != nullptr && length > 0)
        if (const void* zero = std::memchr (text, 0, (size_t) length))
            length = (int32_t) (static_cast<const char*> (zero) - text);
    // With a length of 0 the bounds checks fail before a null text is ever read.
    if (text == nullptr)
        length = 0;
    // A token holds at most the text's bytes, two quotes and its zero byte: a short text (a
    // module's settings, the usual case) needs no megabyte. Zero-filled, so that Token() is
    // empty before the first token.
    const auto bufferSize = (size_t) std::min<int64_t> (tokenBufferSize, (int64_t) length + 3);
    tokenBuffer = static_cast<char*> (std::calloc (bufferSize, 1));
    if (tokenBuffer == nullptr)
        throw std::bad_alloc();
    ownsBuffer = true;
}

// The copy takes over halted and depth as well, so it stops where the copied parser would. It does
// not own the buffer, which is therefore freed once, by the parser that allocated it.
PatchParser::PatchParser (const PatchParser& other) noexcept
    : text (other.text), length (other.length), position (other.position),
      tokenBuffer (other.tokenBuffer), ownsBuffer (false), halted (other.halted), depth (other.depth)
{
}

PatchParser::~PatchParser()
{
    if (ownsBuffer)
        std::free (tokenBuffer);
}

int PatchParser::PeekByte() const noexcept
{
    if (halted)
        return -1;
    int32_t i = position;
    while (i < length && patch_parser_detail::isBlank ((unsigned char) text[i]))
        ++i;
    // The byte is returned unsigned, so 0xFF gives 255 and cannot be confused with the -1 for the
    // end.
    return i < length ? (unsigned char) text[i] : -1;
}

// Once halted is set, NextToken and PeekByte report the end, which makes all the open loops
// unwind. At depth 200 the next level is refused. Each successful call must be matched by one
// decrement of depth in the caller.
bool PatchParser::Enter() noexcept
{
    if (halted || depth >= maxDepth)
    {
        halted = true;
        return false;
    }
    ++depth;
    return true;
}

const char* PatchParser::NextToken() noexcept
{
    using namespace patch_parser_detail;
    if (halted)
        return nullptr;
    while (position < length && isBlank ((unsigned char) text[position]))
        ++position;
    if (position >= length)
        return nullptr;

    const auto c = (unsigned char) text[position];
    if (c == '"')
    {
        // Quoted: up to the next quote, no escape. Content beyond the buffer is skipped.
        constexpr int32_t maxContent = tokenBufferSize - 3;
        int32_t stored = 0;
        tokenBuffer[stored++] = '"';
        int32_t i = position + 1;
        int32_t content = 0;
        while (i < length && text[i] != '"')
        {
            // The limit leaves room for two quotes and the zero byte: 1000000 - 3 = 999997 content
            // bytes. Scanning goes on past it so that the position still lands after the closing
            // quote.
            if (content < maxContent)
                tokenBuffer[stored++] = text[i];
            ++content;
            ++i;
        }
        if (i < length)
        {
            tokenBuffer[stored++] = '"';
            position = i + 1;
        }
        else
        {
            // Unclosed: runs to the end of the text and loses its trailing spaces.
            position = length;
            // Stopping at 1 keeps the opening quote, which marks the token as quoted.
            while (stored > 1 && tokenBuffer[stored - 1] == ' ')
                --stored;
        }
        tokenBuffer[stored] = 0;
        return tokenBuffer;
    }

    if (startsWord (text, length, position))
    {
        constexpr int32_t maxWord = tokenBufferSize - 1;
        int32_t stored = 0;
        int32_t i = position;
        if (text[i] == '-')
        {
            tokenBuffer[stored++] = '-';
            ++i;
        }
        while (i < length && isWordChar ((unsigned char) text[i]))
        {
            if (stored < maxWord)
                tokenBuffer[stored++] = text[i];
            ++i;
        }
        position = i;  // after the trailing spaces, which the token loses
        // In "rows : 2" the loop collects "rows " up to the colon; trimming makes the name compare
        // equal to "rows".
        while (stored > 0 && tokenBuffer[stored - 1] == ' ')
            --stored;
        tokenBuffer[stored] = 0;
        return tokenBuffer;
    }

    if (isPunctuation (c))
    {
        tokenBuffer[0] = (char) c;
        tokenBuffer[1] = 0;
        ++position;
        return tokenBuffer;
    }

    // A byte that starts no token: the end of the text to every reader.
    return nullptr;
}

// Scans the text directly instead of reading a token, so the token buffer keeps its contents.
// Quoted tokens do not count as words here.
bool PatchParser::PeekNextIs (char c) const noexcept
{
    using namespace patch_parser_detail;
    if (halted)
        return false;
    int32_t i = position;
    while (i < length && isBlank ((unsigned char) text[i]))
        ++i;
    if (i >= length || ! startsWord (text, length, i))
        return false;
    if (text[i] == '-')
        ++i;
    while (i < length && isWordChar ((unsigned char) text[i]))
        ++i;
    while (i < length && isBlank ((unsigned char) text[i]))
        ++i;
    return i < length && text[i] == c;
}

bool PatchParser::Expect (const char* expected) noexcept
{
    const int32_t saved = position;
    const char* token = NextToken();
    if (token != nullptr && std::strcmp (token, expected) == 0)
        return true;
    // The position goes back, but the token buffer now holds the rejected token, so a pointer from
    // an earlier NextToken no longer shows its old text.
    position = saved;
    return false;
}

// Keeps one byte per argument: "(a, b)" gives 'a' and 'b', and "(12)" gives '1'. A missing comma
// or closing parenthesis is tolerated, as Expect consumes nothing when it fails.
void PatchParser::ParseArgs (PatchNode& node) noexcept
{
    node.arguments[0] = node.arguments[1] = node.arguments[2] = 0;
    if (! Expect ("("))
        return;
    for (int a = 0; a < 2; ++a)
    {
        if (PeekByte() == ')')
            break;  // fewer arguments: the rest stay zero
        const char* token = NextToken();
        if (token == nullptr)
            return;
        node.arguments[a] = token[0];
        if (a == 0)
            Expect (",");
    }
    Expect (")");
}

std::unique_ptr<PatchNode> PatchParser::ParseNode()
{
    // The closing brace is left unread for ParseBlock, which takes it as the end of its block.
    if (PeekByte() == '}')
        return nullptr;
    const char* token = NextToken();
    if (token == nullptr)
        return nullptr;
    auto node = std::make_unique<PatchNode> ('s', std::string (token));

    if (PeekByte() == '(')
        ParseArgs (*node);

    // A token that is not ',', ':' or '?' belongs to the next statement and is put back: after
    // "a", a line end and "b : 1", the node "a" ends and "b" is read again by the next call.
    const int32_t beforeToken = position;
    token = NextToken();
    if (TokenIs (token, ','))
        return node;
    if (TokenIs (token, ':'))
    {
        // This has to be tested before ParseSum, because ParseValue consumes a word followed by
        // '{' and returns null, which would lose the type name.
        if (PeekNextIs ('{'))
        {
            node->value = NextToken();
            ParseBlock (*node);
        }
        else if (PeekByte() == '{')
            ParseBlock (*node);
        else if (auto sum = ParseSum())
            node->AddChild (std::move (sum));
        return node;
    }
    if (TokenIs (token, '?'))
    {
        node->kind = '?';
        ParseBlock (*node);
        return node;
    }
    position = beforeToken;
    return node;
}

bool PatchParser::ParseBlock (PatchNode& node)
{
    if (! Expect ("{"))
        return false;
    if (! Enter())
        return false;

    bool closed = false;
    for (;;)
    {
        auto child = ParseNode();
        if (child != nullptr)
        {
            node.AddChild (std::move (child));
            if (PeekByte() == '}')
            {
                NextToken();
                closed = true;
                break;
            }
            continue;
        }
        // Reached when ParseNode gave nothing: either the block is empty or ends here, or no
        // further token can be read and the block stays unclosed with the children it has.
        if (PeekByte() == '}')
        {
            NextToken();
            closed = true;
        }
        break;
    }
    --depth;
    return closed;
}

// Takes at most one plus sign. "a + 2" gives a '+' node with children "a" and "2"; without the
// plus, the first value is returned as it is and the token after it is put back.
std::unique_ptr<PatchNode> PatchParser::ParseSum()
{
    auto first = ParseValue();
    const int32_t beforeToken = position;
    const char* token = NextToken();
    if (! TokenIs (token, '+'))
    {
        position = beforeToken;
        return first;
    }
    auto sum = std::make_unique<PatchNode> ('+');
    if (first != nullptr)
        sum->AddChild (std::move (first));
    if (auto second = ParseValue())
        sum->AddChild (std::move (second));
    return sum;
}

std::unique_ptr<PatchNode> PatchParser::ParseValue()
{
    if (PeekByte() == '[')
    {
        auto array = std::make_unique<PatchNode> ('a');
        ParseArray (*array);
        return array;
    }
    const char* token = NextToken();
    if (token == nullptr)
        return nullptr;
    auto node = std::make_unique<PatchNode> (patch_parser_detail::isDigit ((unsigned char) token[0]) ? '#' : 'i',
                                             std::string (token));
    const int next = PeekByte();
    if (next == '{')
        return nullptr;
    // A word before '(' is a call with up to two operands: "max(a, 3)" becomes a 'c' node "max"
    // with children "a" and "3". Operands are sums, so calls can nest, and each one uses a level
    // of depth.
    if (next == '(')
    {
        node->kind = 'c';
        NextToken();
        if (! Enter())
            return node;
        for (int operand = 0; operand < 2; ++operand)
        {
            if (PeekByte() == ')')
                break;
            if (auto sum = ParseSum())
                node->AddChild (std::move (sum));
            if (operand == 0)
                Expect (",");
        }
        Expect (")");
        --depth;
    }
    return node;
}

bool PatchParser::ParseArray (PatchNode& node)
{
    if (! Expect ("["))
        return false;
    if (! Enter())
        return false;
    bool closed = false;
    if (Expect ("]"))
        closed = true;  // an empty array
    else
    {
        for (;;)
        {
            if (auto sum = ParseSum())
                node.AddChild (std::move (sum));
            // Each further round has consumed a comma, so the loop always advances. Any token
            // other than ',' or ']' is put back for the caller, and the array keeps the elements
            // read so far.
            const int32_t expectedClose = position;
            const char* token = NextToken();
            if (TokenIs (token, ','))
                continue;
            if (TokenIs (token, ']'))
                closed = true;
            else
                position = expectedClose;
            break;
        }
    }
    --depth;
    return closed;
}

bool PatchParser::SkipBlock() noexcept
{
    if (! Expect ("{"))
        return false;
    int level = 1;
    for (;;)
    {
        // The look-ahead copy finds the end first, because NextToken moves over blanks even when
        // it returns null; this way the position stays right after the last token read.
        PatchParser peek (*this);
        if (peek.NextToken() == nullptr)
            return false;
        const char* token = NextToken();
        if (TokenIs (token, '{'))
            ++level;
        else if (TokenIs (token, '}'))
        {
            // For "{ a { b } }" the level goes 1, 2, 1, and the last brace finds it at 1. Counting
            // instead of recursing means maxDepth does not apply here.
            if (level == 1)
                return true;
            --level;
        }
    }
}

std::optional<int> PatchNode::IntValueIfFits (const PatchNode& node) noexcept
{
    const std::string& text = node.name;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'
                               || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return 0;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // One more than the largest int is let through because -2147483648 fits; the check after
        // the sign is applied refuses +2147483648. Leaving at once also keeps a long run of digits
        // from overflowing the 64-bit value.
        if (value > (int64_t) std::numeric_limits<int32_t>::max() + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        return std::nullopt;
    return (int) value;
}

int PatchNode::IntValue (const PatchNode& node) noexcept
{
    return IntValueIfFits (node).value_or (0);
}

std::optional<int> PatchNode::IntValueAt (const PatchNode& node, int low, int high) noexcept
{
    // A node without exactly one child counts as 0 and is still clamped: with low 1 and high 8 it
    // gives 1.
    const auto value = node.ChildCount() == 1 ? IntValueIfFits (*node.Child (0)) : std::optional<int> (0);
    if (! value.has_value())
        return std::nullopt;
    return std::min (std::max (*value, low), high);
}
