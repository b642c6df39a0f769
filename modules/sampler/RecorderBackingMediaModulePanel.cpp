// RecorderBackingMediaModule: the panel.

#include "modules/sampler/RecorderBackingMediaModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

// Takes a finished save before choosing the panel, because a successful one changes the mode and
// this frame should already show the playback panel. The selector row is drawn after either panel,
// so the mode can be changed from both.
void RecorderBackingMediaModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& renderLoop)
{
    FinishSave();
    if (mode.load (std::memory_order_relaxed) == playback)
        MediaModule::Render (panel, mouse, renderLoop);
    else
        DrawRecordingPanel (panel, mouse, renderLoop);

    const Sprite row = panel.SubF (0.025f, 0.11f, 0.95f, 0.1f);
    inputSelector.Draw (*hostApi, row, selectorTexture, mouse, GetStyle());
    if (mouse.IsOver (row))
    {
        static const char* const hints[] = { "Play a recording", "Record the input of this module",
                                             "Record all system sound - a web page, a video or whatever." };
        // SetMode stores its argument unchecked, so the index is clamped to the three hints.
        hostApi->SetHintText (hints[std::clamp (mode.load (std::memory_order_relaxed), 0, 2)], 0);
    }
}

void RecorderBackingMediaModule::DrawRecordingPanel (const Sprite& panel, const MouseState& mouse,
                                                     RenderLoop& renderLoop)
{
    DedoridModule::Render (panel, mouse, renderLoop);
    float shown[kLevelCount];
    for (int i = 0; i < kLevelCount; ++i)
        shown[i] = levelsShown[i].load (std::memory_order_relaxed);
    DrawSprite (panel.SliceY (0.02f, 0.5f), shown, kLevelCount, 0.01f, 1.0f, -1.0f);
    DrawPanelLayout (panel, mouse, false, '>');

    const float time = hostApi->GetTime();
    // Evaluated anew at each call, because the value can change while the button is drawn.
    auto storedRecord = [&] {
        return storedParameters != nullptr ? (*storedParameters)[1].Evaluate (time) : 0.0f;
    };
    const Sprite recordButton = panel.SubF (0.25f, 0.22f, 0.5f, 0.22f).FitAspect (1.0f);
    // The click is judged before the button is drawn, and the stored value is read again after it.
    // The clear below therefore follows a click that leaves record on, not one that turns it off.
    const bool click = mouse.IsOver (recordButton) && mouse.clicked > 0 && mouse.consumed == 0;
    DrawParameterButton (recordButton, knobTextures[1], 1, storedRecord() > 0.5f ? 1.0f : 0.0f, 'O', mouse);
    // Each recording starts empty; not while the writer reads the last one.
    if (click && storedRecord() > 0.5f && ! IsSaving())
        clearRequest.store (true, std::memory_order_relaxed);
    hostApi->AddParameterSpot (0, 1, recordButton);

    if (mode.load (std::memory_order_relaxed) == recordSystem && storedRecord() > 0.5f)
        hostApi->SetHintText ("Recording system sound is not available on this system.", 1);

    // Needs at least one full recorded second and record switched off, so the row stays hidden
    // while a recording is being made.
    if (recordedSeconds.load (std::memory_order_relaxed) > 0 && storedRecord() < 0.5f && saveTexture != nullptr)
    {
        const Sprite saveRow = panel.SliceY (0.55f, 0.11f);
        const bool over = mouse.IsOver (saveRow);
        hostApi->DrawTextureAt (saveRow, saveTexture, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, over ? 1.0f : 0.0f);
        if (over && mouse.clicked > 0 && mouse.consumed == 0 && ! IsSaving())
        {
            // The controller asks for the file and stores the answer under the key.
            hostApi->StoreString (kSaveKey, "");
            // The key was emptied first, so an answer left from an earlier save cannot be taken
            // for this one.
            hostApi->PostPatchCommand (OwnSlot(), kSelectWavCommand, kSaveKey);
            awaitingSaveName = true;
        }
    }
    // The answer arrives in some later frame, so the key is looked up at each draw of this panel.
    // If StartSave refuses because a save is still running, the flag stays up and the next frame
    // tries again.
    if (awaitingSaveName)
    {
        const std::string answer = hostApi->LookupString (kSaveKey);
        if (! answer.empty() && StartSave (answer))
            awaitingSaveName = false;
    }
}

void RecorderBackingMediaModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    static const char glyphs[] = { '>', 'O', 'S' };
    // The bounds match the three glyphs; a null texture or another index goes to the base.
    if (texture != nullptr && index >= 0 && index <= 2)
    {
        texture->SymbolButton (glyphs[index], false, false, GetStyle());
        return;
    }
    BackingMediaModule::DrawKnob (index, texture, hovered);
}
