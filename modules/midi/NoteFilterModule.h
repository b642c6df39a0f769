#pragma once

// Base of the note filters that decide once per note, at its onset, whether it passes
// ("String Filter", "Mute Open Strings", "Pitch Filter", "Scale Filter", "Strike Filter"):
// the passed and held-back frames (HeldNoteFrames), parameter 0 as the on/off switch (on
// above 0, stored value 1 at construction, slot setting 3), parameters 8 and 9 as frame
// references to the held-back and the passed frame, and the settings helpers they share.
//
// A MIDI effect (plug-in kind 3). Process runs on the audio thread once per block; the
// constructor, Save and Load on the thread that loads or saves the patch; panels on the GL
// thread.

#include "framework/DedoridModule.h"
#include "modules/midi/NoteCarryOver.h"

#include <string>

class PatchNode;
struct LoadData;

class NoteFilterModule : public DedoridModule
{
public:
    // [message or loader] Frames empty, parameter 0 stored as 1.0 with slot setting 3, and,
    // with `frameReferences`, parameters 8 and 9 pointing at the held-back and passed frames.
    NoteFilterModule (ModuleAPI& api, bool frameReferences);
    // [message] Resets the frame references, which would otherwise outlive the frames.
    ~NoteFilterModule() override;

    // [gl] Parameter 0 as the on/off switch, in the linked look when it is a link; other knobs
    // as the base draws them.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] The frames and the passed frame's voice count after the last block.
    const DedoridFrame& PassedFrame() const noexcept { return frames.passed; }
    const DedoridFrame& HeldBackFrame() const noexcept { return frames.heldBack; }
    int PassedCount() const noexcept { return frames.PassedCount(); }

    // [any] A settings value read as a decimal integer: the key's only value; 0 for a key
    // without exactly one value, a text that is no number or a number beyond 32 bits.
    static int ReadSettingInt (const PatchNode& child) noexcept;

protected:
    // [message or loader] Load with the settings node when there is one; LoadState with the
    // saved bytes when there is none or Load refused. Called last by each kind's constructor.
    void Restore (const LoadData& data);

    // [audio or gl] Parameter 0 above 0 in the live or the stored block.
    bool IsOn (bool live) noexcept { return GetParameterValue (0, live) > 0.0f; }

    // [message] Parameter 0 under "enabled".
    void SaveEnabled (ByteBuffer& out) { SaveParameterCable (out, "enabled", 0); }
    // [message] A child "enabled": parameter 0's value or link, over a freshly reset node.
    void LoadSwitch (const PatchNode& child, int parameter);

    // [gl] The on/off button of parameter 0 at the bottom of the panel, lit by `lit`, its
    // area registered as parameter 0's.
    void DrawSwitchButton (const Sprite& panel, const MouseState& mouse, bool lit);

    HeldNoteFrames frames;

private:
    bool hasFrameReferences = false;
};
