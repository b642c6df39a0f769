#pragma once

// The keyboard display in slot 5 of a real player: scripted frames through ProcessAudio and
// ObserveFrame, and one panel frame at a time with a fake pointer record.

#include "modules/midi/KeyboardModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/MidiEffectFixture.h"
#include "tests/TestRenderLoop.h"

namespace tonvexa::test
{
struct KeyboardFixture
{
    MidiEffectFixture f;
    TestRenderLoop loop;
    DedoridAudioBlock block;
    // 900 x 200: a 160-pixel control column and a 740-pixel display area.
    Sprite panel = Sprite::FromSize (900, 200);
    bool panelSetUp = false;

    KeyboardModule& Make (const char* lines = nullptr, const char* patchName = "Blues")
    {
        f.mother->GetPatchInfo()->name = patchName;
        panelSetUp = false;
        return f.Make<KeyboardModule> (lines);
    }
    KeyboardModule& K() { return static_cast<KeyboardModule&> (*f.module); }

    // One block: ProcessAudio, then ObserveFrame on its result (as the host does when the
    // slot's lock is free). Answers the output frame.
    DedoridFrame* Block (const NoteScript& script)
    {
        f.input = script.frame;
        DedoridFrame* out = K().ProcessAudio (&block, &f.input);
        K().ObserveFrame (out);
        return out;
    }
    DedoridFrame* Block()
    {
        NoteScript empty;
        return Block (empty);
    }

    const std::vector<Sprite>& Frame (const MouseState& mouse = {})
    {
        f.api->ResetDrawList();
        if (! panelSetUp)
        {
            K().SetupPanel ("Keyboard");
            panelSetUp = true;
        }
        K().Render (panel, mouse, loop);
        return f.api->GetSprites();
    }

    // The keyboard's rectangle in the panel for the current number of octaves.
    Sprite Keys()
    {
        Sprite area = panel;
        area.w = 740.0f;
        return area.FitAspect (1.65f * (float) K().Octaves());
    }

    // The pointer at fractions of the keyboard rectangle, button held.
    MouseState PressAt (float fx, float fy)
    {
        const Sprite keys = Keys();
        MouseState m;
        m.x = (int) (keys.x + fx * keys.w);
        m.y = (int) (keys.y + fy * keys.h);
        m.buttonDown = 1;
        m.pressed = 1;
        return m;
    }

    // The mouse voice (string -1) of a frame, or none.
    static const DedoridFrame::Voice* MouseVoice (const DedoridFrame* frame)
    {
        for (int i = 0; frame != nullptr && i < frame->voiceCount; ++i)
            if (frame->voices[i].string == -1)
                return &frame->voices[i];
        return nullptr;
    }
};
} // namespace tonvexa::test
