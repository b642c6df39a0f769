// The code module's skin text (a file in the data folder's "Skins" folder): parsed, laid out,
// edited with keys taken from the same bytes, and generated. The cursor stays in its range,
// every node of the tree has a box, a selection is a node of the tree, and the generator
// either gives text whose every line break is its own or refuses with a message.

#include "hosting/SkinEditor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    SkinEditor editor;
    editor.LoadText (text);

    const auto check = [&editor] {
        if (editor.cursorColumn < 0 || editor.cursorColumn > SkinEditor::kMaxColumn || editor.cursorRow < 0)
            std::abort();
        if (editor.scroll < SkinEditor::kScrollMin || editor.scroll > 0.0f)
            std::abort();
        int nodes = 0;
        bool selectedFound = editor.selected == nullptr;
        const std::function<void (const PatchNode&)> walk = [&] (const PatchNode& node) {
            ++nodes;
            selectedFound = selectedFound || &node == editor.selected;
            if (editor.BoxOf (&node) == nullptr || editor.BoxOf (&node)->h < 1)
                std::abort();
            for (const auto& child : node.children)
                walk (*child);
        };
        if (editor.Root() != nullptr)
            walk (*editor.Root());
        if (nodes != (int) editor.Boxes().size() || ! selectedFound)
            std::abort();
    };
    check();

    // The same bytes as keys: arrows, Enter, Backspace, letters, and other bytes.
    static constexpr int arrows[4] { SkinEditor::kUp, SkinEditor::kDown, SkinEditor::kLeft, SkinEditor::kRight };
    for (size_t i = 0; i < size && i < 400; ++i)
    {
        const uint8_t b = data[i];
        switch (b % 8)
        {
            case 0: editor.HandleKey (SkinEditor::kEnter, 13); break;
            case 1: editor.HandleKey (SkinEditor::kBackspace, 8); break;
            case 2: case 3: case 4: case 5: editor.HandleKey (arrows[b % 4], 0); break;
            case 6: editor.Scroll ((float) (int8_t) b / 16.0f); break;
            default: editor.HandleKey (b, b); break;
        }
        editor.UpdateSelection();
        check();
    }

    std::string error;
    const auto blocks = editor.Generate (error);
    if (blocks.empty() == error.empty())
        std::abort();
    check();
    return 0;
}
