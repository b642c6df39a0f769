#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One node of a parsed settings text (patches, module settings, preferences, styles, devices).
//
// kind: 's' statement (name, optional arguments, optional value or block), '?' query,
// 'b' block root (made by a caller, filled by PatchParser::ParseBlock), 'i' value token,
// '#' value token starting with a decimal digit, 'a' array, 'c' call, '+' sum.
//
// 'rows : 2' is an 's' node "rows" with one '#' child "2"; 'knob0 : Knob { ... }' is an 's'
// node "knob0" with value "Knob" whose children are the block's nodes. A node owns its
// children; the root belongs to whoever called the parser.
//
// Threads: a tree is used by one thread at a time. [any]
class PatchNode
{
public:
    char kind = 's';
    std::string name;
    std::vector<std::unique_ptr<PatchNode>> children;
    std::string value;
    // First bytes of the two tokens between parentheses after the name, then a zero byte.
    char arguments[3] = { 0, 0, 0 };

    PatchNode() = default;
    explicit PatchNode (char nodeKind, std::string nodeName = {})
        : kind (nodeKind), name (std::move (nodeName)) {}
    PatchNode (const PatchNode&) = delete;
    PatchNode& operator= (const PatchNode&) = delete;

    int32_t ChildCount() const noexcept { return (int32_t) children.size(); }
    PatchNode* Child (int index) const noexcept
    {
        return index >= 0 && index < ChildCount() ? children[(size_t) index].get() : nullptr;
    }
    void AddChild (std::unique_ptr<PatchNode> child) { children.push_back (std::move (child)); }

    // The name; without its surrounding double quotes when `strip` is set and it has them.
    std::string GetText (bool strip) const;
    // Text of the first child named `key` that has exactly one child; empty when none.
    std::string GetString (const std::string& key, bool strip) const;
    // Integer of the first child named `key` whose only child is a value token ('i' or '#'),
    // read like std::stoi ("12.75" gives 12). Throws std::invalid_argument for a text without
    // leading digits and std::out_of_range beyond 32 bits; `def` when no child qualifies.
    // The patch loader catches these for the whole patch.
    int GetInt (const std::string& key, int def) const;
    // As GetInt, but a text that does not convert also gives `def`. For every reader outside
    // patch loading (preferences, styles, device files, module pieces).
    int GetIntOrDefault (const std::string& key, int def) const noexcept;
    // The number of the first child named `key` whose only child is a number token (one
    // starting with a digit, or a sign or point followed by a digit), read in the C locale;
    // `def` when no child qualifies. A number out of the double range throws
    // std::out_of_range, which ends the caller's load as GetInt's errors do.
    double GetChildDouble (const std::string& key, double def) const;
    // Appends the elements of the first child named `key` whose only child is an array;
    // elements that do not convert count as 0. False, list unchanged, when there is none.
    bool ReadIntArray (const std::string& key, std::vector<int>& list) const;
    // First child whose name equals `childName` byte for byte; null when none.
    PatchNode* FindChild (const char* childName) const noexcept;
    // The name read as a float in the C locale (leading blanks skipped, longest valid prefix);
    // 0 when nothing can be read or the number is out of range, NaN and infinities included.
    float FloatValue() const noexcept;

    // Preference and setting values. The node's name as a decimal integer (leading blanks and
    // a sign allowed, trailing text ignored); 0 when it does not start with a number, none
    // when the number does not fit 32 bits: such a setting keeps its default, as it does
    // with GetIntOrDefault. [any]
    static std::optional<int> IntValueIfFits (const PatchNode& node) noexcept;
    // IntValueIfFits, with 0 for a number that does not fit. [any]
    static int IntValue (const PatchNode& node) noexcept;
    // IntValueIfFits of the node's only child (0 unless it has exactly one), raised to `low`,
    // then lowered to `high`; none when the number does not fit 32 bits. [any]
    static std::optional<int> IntValueAt (const PatchNode& node, int low, int high) noexcept;
};

// Removes one pair of surrounding double quotes in place; true when it did. [any]
bool stripQuotes (std::string& text);

// Tokenizer and recursive-descent parser of the settings-text syntax.
//
// A reader builds one parser over (text, length) (need not end with a zero byte; a zero byte
// ends reading as if the text ended there). Copying a parser makes a look-ahead copy: same
// text, length and position, sharing the token buffer; it peeks without moving the parser it
// copies and must not outlive it. A token's text is valid until any of them reads the next.
//
// Nesting of blocks, arrays and calls is limited to `maxDepth` levels: deeper text stops the
// parse as at a byte that starts no token, keeping the partial tree.
//
// Threads: a parser and its copies are used on one thread. [any]
class PatchParser
{
public:
    static constexpr int32_t tokenBufferSize = 1000000;
    static constexpr int maxDepth = 200;

    const char* text = nullptr;
    int32_t length = 0;
    int32_t position = 0;

    PatchParser (const char* text, int32_t length);
    PatchParser (const PatchParser& other) noexcept;  // look-ahead copy
    PatchParser& operator= (const PatchParser&) = delete;
    ~PatchParser();

    // The next token's zero-terminated text in the token buffer, or null at the end (the end
    // of the text, or a byte that starts no token, on which the position then stays).
    const char* NextToken() noexcept;
    // One new node, or null.
    std::unique_ptr<PatchNode> ParseNode();
    // True when a block in braces was read into the node's children.
    bool ParseBlock (PatchNode& node);
    void ParseArgs (PatchNode& node) noexcept;
    std::unique_ptr<PatchNode> ParseSum();
    std::unique_ptr<PatchNode> ParseValue();
    bool ParseArray (PatchNode& node);
    // True when, after blanks, a word token starts here and the first non-blank byte after
    // it is `c`. Consumes nothing.
    bool PeekNextIs (char c) const noexcept;
    // Reads a token; true and consumed when it equals `expected`, else false, position kept.
    bool Expect (const char* expected) noexcept;
    // Steps over one balanced block in braces; braces inside quoted tokens do not count.
    bool SkipBlock() noexcept;

    // The current token's text (valid until the next token is read).
    const char* Token() const noexcept { return tokenBuffer; }

private:
    char* tokenBuffer = nullptr;
    bool ownsBuffer = false;
    bool halted = false;  // set when nesting went past maxDepth
    int depth = 0;

    // Next byte that is not a blank, or -1 at the end.
    int PeekByte() const noexcept;
    bool TokenIs (const char* token, char c) const noexcept { return token != nullptr && token[0] == c && token[1] == 0; }
    // Enters one nesting level; false (and the parser halted) past maxDepth.
    bool Enter() noexcept;
};
