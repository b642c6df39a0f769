#include "ui/KeyCodes.h"

#include <juce_gui_basics/juce_gui_basics.h>

std::int32_t NormaliseKeyCode (int code) noexcept
{
    // Letters come as typed (lower case without Shift) on some platforms.
    if (code >= 'a' && code <= 'z')
        return code - 'a' + 'A';
    struct Mapping
    {
        int framework;
        std::int32_t view;
    };
    // The framework's codes are the platform's (on X11 the keysym's low byte, with a high flag
    // for the cursor block), so they are compared at run time.
    const Mapping mappings[] = {
        { juce::KeyPress::backspaceKey, ViewKeys::backspace }, { juce::KeyPress::tabKey, ViewKeys::tab },
        { juce::KeyPress::returnKey, ViewKeys::returnKey },    { juce::KeyPress::escapeKey, ViewKeys::escape },
        { juce::KeyPress::pageUpKey, ViewKeys::pageUp },       { juce::KeyPress::pageDownKey, ViewKeys::pageDown },
        { juce::KeyPress::endKey, ViewKeys::end },             { juce::KeyPress::homeKey, ViewKeys::home },
        { juce::KeyPress::leftKey, ViewKeys::left },           { juce::KeyPress::upKey, ViewKeys::up },
        { juce::KeyPress::rightKey, ViewKeys::right },         { juce::KeyPress::downKey, ViewKeys::down },
    };
    for (const auto& mapping : mappings)
        if (code == mapping.framework)
            return mapping.view;
    return code;
}

Keys::KeyPress NormaliseKeyPress (int frameworkKeyCode, int frameworkModifiers, std::uint32_t character) noexcept
{
    Keys::KeyPress press;
    press.keyCode = NormaliseKeyCode (frameworkKeyCode);
    press.modifiers = frameworkModifiers & juce::ModifierKeys::allKeyboardModifiers;
    // The record holds 16 bits; a character beyond them is not kept rather than mangled.
    press.character = character <= 0xFFFFu ? (std::uint16_t) character : 0;
    return press;
}
