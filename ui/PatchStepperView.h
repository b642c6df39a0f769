#pragma once

#include "ui/ListView.h"

#include <cstdint>
#include <string>
#include <vector>

// The overlay that shows where a pending patch step (counted from a MIDI controller's next and
// previous events, not yet applied) will land: the patch files of the patch folder in one
// column at the right, the file the step points at highlighted and kept in the middle. It
// closes by itself once the step is applied or cancelled, or the patch changed; a click on a
// ".patch" row loads that file, a click on any row closes the list. Keys do not move it.
// The rack opens it while a step is pending. [gl]
class PatchStepperView final : public ListView
{
public:
    static constexpr std::uint32_t kTargetFill = 0xffaaaaaa;
    static constexpr std::uint32_t kTargetText = 0xff000000;
    static constexpr std::uint32_t kOtherText = 0xffffffff;
    static constexpr int kLoadPatchCommand = 3;

    explicit PatchStepperView (ModuleAPI& hostApi);
    ~PatchStepperView() override;

    // Points the highlight at (step + current index) modulo the file count and scrolls that row
    // to the middle of the pane; nothing without files.
    void SetTarget (std::int32_t step);

    // The list's frame without the keys.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    bool ItemClicked (int index, int pane, float x) override;
    bool HandleInput (const Sprite& sprite, const MouseState& mouse, PaneState& state, int pane) override;
    int ItemCount (int pane) override;
    int FindItem (int pane, int start, const std::string& text) override;

    const std::vector<std::string>& GetFiles() const noexcept { return files; }
    const std::string& GetTargetFile() const noexcept { return targetFile; }
    std::int32_t GetTargetIndex() const noexcept { return targetIndex; }
    std::int32_t GetCurrentIndex() const noexcept { return currentIndex; }

private:
    std::vector<std::string> files;
    std::string targetFile;
    std::int32_t targetIndex = -1;
    std::int32_t shownStep = 0;
    std::string patchNameAtOpening;
    std::int32_t currentIndex = -1;
    KeyState noKeys;
};
