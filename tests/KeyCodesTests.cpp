/*
 * Checks how NormaliseKeyPress turns a JUCE key code, modifier bits and character into the
 * Keys::KeyPress that views receive. One table drives the test: a row holds the three inputs and
 * the record expected for them. The loop compares the result with that record, then feeds the
 * result back in and expects it unchanged, so a press may be normalised twice without harm.
 */
#include "ui/KeyCodes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace key_codes_tests
{
TEST (KeyCodes, TheFrameworksKeysAsViewsReceiveThem)
{
    using juce::KeyPress;
    using juce::ModifierKeys;
    struct Case
    {
        const char* name;
        int code;
        int modifiers;
        juce::juce_wchar character;
        // Letters are expected in upper case whatever the case of the code, while the character
        // keeps its own: 'a' typed as 'a' gives { 'A', 0, 'a' }.
        Keys::KeyPress expected;
    } cases[] = {
        { "a letter as typed", 'a', 0, 'a', { 'A', 0, 'a' } },
        { "a letter with Shift", 'Z', ModifierKeys::shiftModifier, 'Z', { 'Z', 1, 'Z' } },
        { "Ctrl and a letter", 'l', ModifierKeys::ctrlModifier, 0x0c, { 'L', 2, 0x0c } },
        { "a digit", '7', 0, '7', { '7', 0, '7' } },
        { "space", ' ', 0, ' ', { ' ', 0, ' ' } },
        { "Return", KeyPress::returnKey, 0, '\r', { 13, 0, '\r' } },
        { "Escape", KeyPress::escapeKey, 0, 27, { 27, 0, 27 } },
        { "Backspace", KeyPress::backspaceKey, 0, 8, { 8, 0, 8 } },
        { "Tab", KeyPress::tabKey, 0, '\t', { 9, 0, '\t' } },
        { "Page Up", KeyPress::pageUpKey, 0, 0, { 65569, 0, 0 } },
        { "Page Down", KeyPress::pageDownKey, 0, 0, { 65570, 0, 0 } },
        { "End", KeyPress::endKey, 0, 0, { 65571, 0, 0 } },
        { "Home", KeyPress::homeKey, 0, 0, { 65572, 0, 0 } },
        { "Left", KeyPress::leftKey, 0, 0, { 65573, 0, 0 } },
        { "Up with Shift", KeyPress::upKey, ModifierKeys::shiftModifier, 0, { 65574, 1, 0 } },
        { "Right", KeyPress::rightKey, 0, 0, { 65575, 0, 0 } },
        { "Down", KeyPress::downKey, 0, 0, { 65576, 0, 0 } },
        // Keys without a view value keep the framework's code (the editor's shortcuts use them).
        { "F1", KeyPress::F1Key, 0, 0, { KeyPress::F1Key, 0, 0 } },
        { "Delete", KeyPress::deleteKey, 0, 0, { KeyPress::deleteKey, 0, 0 } },
        { "mouse buttons are no modifiers", 'q', ModifierKeys::leftButtonModifier | ModifierKeys::altModifier, 'q',
          { 'Q', ModifierKeys::altModifier, 'q' } },
        { "a character beyond 16 bits is not kept", 'x', 0, 0x1F600, { 'X', 0, 0 } },
    };
    for (const auto& c : cases)
    {
        // The character goes in at 32 bits, so the function itself applies the 16-bit limit:
        // 0x1F600 must become 0, where plain truncation would leave 0xF600.
        const auto press = NormaliseKeyPress (c.code, c.modifiers, (std::uint32_t) c.character);
        EXPECT_EQ (press, c.expected) << c.name;
        // Normalising again changes nothing.
        EXPECT_EQ (NormaliseKeyPress (press.keyCode, press.modifiers, press.character), press) << c.name;
    }
}
} // namespace key_codes_tests
