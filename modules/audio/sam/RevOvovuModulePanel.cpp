// RevOvovu's panel: the build message and a progress bar while the model is built; then the
// strip of modelled notes, the selected note's level grid over its first 100 frames, the
// selection label, the "Load SAM" button and, while the pointer rests on the panel's bottom,
// the analysis tracks. GL thread, except the folder chooser (message thread).

#include "modules/audio/sam/RevOvovuModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/Colour.h"
#include "render/KeyState.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace rev_ovovu_panel_detail
{
constexpr int kLeftArrow = 0x10025;
constexpr int kRightArrow = 0x10027;
constexpr int kModifierMask = 1 | 2 | 4; // shift, control, alt
constexpr int kLowestNote = 20;
constexpr int kTrackPoints = 256;

// Indexes without a caption here, 1 among them, return null, and DrawKnob then leaves their
// texture untouched.
const char* KnobCaption (int index) noexcept
{
    switch (index)
    {
        case 2: return "STRIKE";
        case 3: return "PRESSURE";
        case 4: return "BRIGHTNESS";
        case 5: return "RELEASE";
        default: return nullptr;
    }
}

bool HasClick (const MouseState& mouse) noexcept
{
    return mouse.clicked > 0 && mouse.consumed == 0;
}
} // namespace rev_ovovu_panel_detail

// The upper limit matters at the top of the range: code 255 works out to 99.6 + 0.5 and floors to
// 100, one past the last of the 100 level textures. Code 128 gives 50.
int RevOvovuModule::LevelTextureIndex (int code) noexcept
{
    return std::clamp ((int) std::floor ((double) code / 256.0 * 100.0 + 0.5), 0, 99);
}

// Paints the textures that never change while the panel runs: the progress bar's second layer and
// the 100 level tiles that DrawModelView picks from through LevelTextureIndex. Missing textures
// are skipped, so a partly loaded set still works.
void RevOvovuModule::SetupPanel (const std::string& newCaption)
{
    DeepROAMModule::SetupPanel (newCaption);
    if (progressTexture != nullptr)
    {
        progressTexture->Clear();
        progressTexture->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (0xb0ffffffu));
    }
    for (int i = 0; i < 100; ++i)
    {
        Texture* texture = levelTextures[i];
        if (texture == nullptr)
            continue;
        texture->Clear();
        // Level shows twice, as brightness and as opacity. Tile 50 is half grey with alpha 128,
        // and tile 0 is fully transparent, so silent cells let the panel show through.
        ColourRGBA colour = GreyColour ((float) i / 100.0f);
        colour.a = (std::uint8_t) std::min ((int) std::lround ((double) i / 100.0 * 255.0), 255);
        texture->GetLayer (0).FillRectColoured (0.05f, 0.05f, 0.9f, 0.9f, 0.0f, colour);
        texture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f);
    }
}

PanelLayout& RevOvovuModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 9.0f;
    out.colourWord = 0xFF000000u;
    return out;
}

void RevOvovuModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    namespace detail = rev_ovovu_panel_detail;
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    // The button at index 0 has no parameter behind it, so it is drawn before the parameter
    // lookup.
    if (index == 0)
    {
        texture->SymbolButton (' ', false, hovered, style);
        return;
    }
    const char* caption = detail::KnobCaption (index);
    if (caption == nullptr)
        return;
    const auto& node = (*storedParameters)[index];
    // A linked parameter is drawn as a captioned button and its value is not evaluated; other
    // types are evaluated at the host's current time, so a moving parameter shows its present
    // value.
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, caption);
        return;
    }
    texture->Knob (node.Evaluate (hostApi->GetTime()), hovered, style, caption, nullptr, 0);
}

void RevOvovuModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    namespace detail = rev_ovovu_panel_detail;
    DeepROAMModule::Render (panel, mouse, loop);
    // Until the ready flag is set the build thread may still be writing the model, so this branch
    // reads nothing from it but the atomic progress value and returns before any model table is
    // touched.
    if (! model.IsReady())
    {
        const Sprite band = panel.SubF (0.1f, 0.5f, 0.8f, 0.1f);
        if (buildMessageTexture != nullptr)
            hostApi->DrawSprite (band, buildMessageTexture, 0.0f, 0.0f);
        const float progress = std::clamp (model.buildProgress.load(), 0.0f, 1.0f);
        // The bar covers the fraction of the band that is done, a quarter of its width at 0.25,
        // and is left out at 0 so that no sprite of zero width is drawn.
        if (progressTexture != nullptr && progress > 0.0f)
            hostApi->DrawSprite (band.BottomPart (0.1f).LeftPart (progress), progressTexture, 0.0f, 1.0f);
        return;
    }

    DrawModelView (panel, mouse, keys);

    const Sprite button = panel.SubF (0.7f, 0.05f, 0.3f, 0.1f);
    const bool hover = mouse.IsOver (button);
    if (buttonTexture != nullptr)
        hostApi->DrawSprite (button, buttonTexture, 0.0f, hover ? 1.0f : 0.0f);
    if (hover && detail::HasClick (mouse))
    {
        // Posted, never waited for: the GL thread holds the module's lock while it draws.
        auto* self = this;
        // The lambda holds its own reference to the flag, so the flag can still be read after the
        // module is gone; self is used only if the flag reads true.
        const auto alive = aliveToken;
        juce::MessageManager::callAsync ([self, alive] {
            if (alive->load())
                self->OpenFolderChooser();
        });
    }

    // The scroll position is static, so all instances of the module share it. One unit moves the
    // tracks by 100 points, and it cannot go below the start.
    trackScroll = std::max (0.0, trackScroll + (double) mouse.wheelY);
    const int fineCount = (int) model.frameFinePitch.size();
    if (mouse.IsOver (panel.BottomPart (0.1f)) && trackScroll >= 0.0 && fineCount > 100.0 * trackScroll + 256.0)
    {
        const int start = (int) std::floor (100.0 * trackScroll);
        float score[detail::kTrackPoints], pitch[detail::kTrackPoints], segment[detail::kTrackPoints];
        // Rounds a position to the nearest entry and holds it within 0 to n - 1. It needs n of at
        // least 1: with n = 0 the result would be -1 turned into a huge index. The score and
        // segment arrays are therefore tested for empty first, and the fine pitch array has more
        // than 256 entries by the condition above.
        auto index = [] (double p, std::size_t n) {
            return (std::size_t) std::floor (std::min ((double) n - 1.0, std::max (0.0, p)) + 0.5);
        };
        for (int j = 0; j < detail::kTrackPoints; ++j)
        {
            // Neighbouring points lie about 3.05 entries apart, so point 255 at scroll 0 reads
            // entry 778. Where an array is shorter than that, its last value repeats and the line
            // ends flat.
            const double p = (start + j) / 0.32768;
            score[j] = model.framePitchScore.empty() ? 0.0f
                                                     : model.framePitchScore[index (p, model.framePitchScore.size())] / 500.0f;
            // Pitch 37 lands at 0 and pitch 101 at 1.
            pitch[j] = (model.frameFinePitch[index (p, model.frameFinePitch.size())] - 37.0f) / 64.0f;
            // Each segment number lifts the line by a twelfth above 0.4, so segment 3 is drawn at
            // 0.65; an empty array gives the same line as segment 0.
            segment[j] = model.frameSegments.empty()
                             ? 0.4f
                             : (float) model.frameSegments[index (p, model.frameSegments.size())] / 12.0f + 0.4f;
        }
        hostApi->SetColour (0xff0000ffu);
        hostApi->DrawLines (panel, score, detail::kTrackPoints, 0.01f, 1.0f, -1.0f);
        hostApi->SetColour (0xff80aa00u);
        hostApi->DrawLines (panel, pitch, detail::kTrackPoints, 0.01f, 1.0f, -1.0f);
        hostApi->SetColour (0xff8000aau);
        hostApi->DrawLines (panel, segment, detail::kTrackPoints, 0.01f, 1.0f, -1.0f);
    }
}

// Reads the model's tables without any check of its own, so it may run only after the model is
// ready; Render makes sure of that. Clicks and arrow keys are handled first, so the grid and the
// label already show the new selection in the same frame.
void RevOvovuModule::DrawModelView (const Sprite& panel, const MouseState& mouse, const KeyState& keys)
{
    namespace detail = rev_ovovu_panel_detail;
    const Sprite strip = panel.SliceY (0.0f, 0.11f);
    for (int n = detail::kLowestNote; n < sam::kHarmonics; ++n)
    {
        // Zero means that no start was found. FindNoteSegments looks for starts from frame 1 on,
        // so 0 is never a real one.
        if (model.noteStartFrames[n] == 0)
            continue;
        for (int r = 0; r < 3; ++r)
        {
            // Notes are placed from 20 upwards in slots of 1/109 of the width; note 60 begins at
            // 40/109, about 0.37. The three rows of a note select the same note and differ only in
            // the row number kept for the label.
            const Sprite cell = strip.SubF ((float) (n - detail::kLowestNote) / 109.0f, (float) r / 3.0f, 1.0f / 109.0f,
                                            1.0f / 3.0f);
            if (levelTextures[50] != nullptr)
                hostApi->DrawSprite (cell, levelTextures[50], 0.0f, n == selectedNote ? 1.0f : 0.0f);
            if (mouse.IsOver (cell) && detail::HasClick (mouse))
            {
                selectedNote = n;
                selectedRow = r;
                previewRequest.exchange (1);
            }
        }
    }

    if (mouse.IsOver (panel))
        for (const auto& key : keys)
        {
            if ((key.modifiers & detail::kModifierMask) != 0)
                continue;
            // The keys step through all numbers from 0 to 127, including notes that have no cell
            // in the strip.
            if (key.keyCode == detail::kRightArrow && selectedNote < 127)
                ++selectedNote;
            else if (key.keyCode == detail::kLeftArrow && selectedNote > 0)
                --selectedNote;
        }

    // Note 0 stands for no selection, so no grid is drawn for it.
    if (selectedNote > 0)
    {
        const Sprite grid = panel.SubF (0.0f, 0.22f, 1.0f, 0.66f);
        const int start = model.noteStartFrames[std::clamp (selectedNote, 0, 127)];
        int row = 0;
        // Only harmonics with a column of their own get a row. From 1 to 99 there are 27 of them,
        // the last being 97, so they take slots 31 down to 5 of the 32.
        for (int h = 1; h <= 99; ++h)
        {
            if (! sam::IsRepresentative (h))
                continue;
            for (int c = 0; c < 100; ++c)
            {
                // HarmonicCode answers 0 for a frame outside the matrix, so a start near its end
                // needs no extra check; those cells get the transparent tile.
                const int code = model.HarmonicCode (start + c, model.harmonicBands[h]);
                Texture* texture = levelTextures[LevelTextureIndex (code)];
                if (texture != nullptr)
                    hostApi->DrawSprite (grid.SubF ((float) c / 100.0f, (float) (31 - row) * 0.03125f, 0.01f, 0.03125f),
                                         texture, 0.0f, 1.0f);
            }
            ++row;
        }
    }

    // The label is painted again only when the selection changes. The initial pair of -1 matches
    // no selection, which forces the first painting, and the pair is updated only once a texture
    // exists to paint on.
    if (std::make_pair (selectedNote, selectedRow) != labelShown && selectionLabelTexture != nullptr)
    {
        selectionLabelTexture->Clear();
        selectionLabelTexture->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (0.0f));
        const std::string text = std::to_string (selectedNote) + " / " + std::to_string (selectedRow);
        selectionLabelTexture->TextString (text, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, 1, 1);
        labelShown = { selectedNote, selectedRow };
    }
    if (selectionLabelTexture != nullptr)
        hostApi->DrawSprite (panel.TopPartOf (0.1f).RightPart (0.1f), selectionLabelTexture, 0.0f, 0.0f);
}

void RevOvovuModule::OpenFolderChooser()
{
    auto chooser = std::make_unique<juce::FileChooser> ("Select the parent folder",
                                                         juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                         "*", true);
    // The member keeps the chooser alive: launchAsync returns before the user has chosen, and a
    // local object would be destroyed while its dialog is open. Opening again replaces the
    // previous chooser.
    folderChooser = std::move (chooser);
    ++chooserOpenings;
    // The chosen folder is read and not used.
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [] (const juce::FileChooser& chosen) { (void) chosen.getResult(); });
}
