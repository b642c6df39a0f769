/*
 * The shared part of the note filters that decide at the onset: it sets up the switch and the
 * frame references, chooses between the two saved forms of a patch and draws the switch. A derived
 * filter calls Restore from its own constructor, where its Load can be reached, and runs its rule
 * through the two carried-over frames. The references point into this object, so the destructor
 * has to undo them.
 */
#include "modules/midi/NoteFilterModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "modules/midi/FrameReference.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"
#include "render/Texture.h"

NoteFilterModule::NoteFilterModule (ModuleAPI& api, bool frameReferences)
    : DedoridModule (api, 3), hasFrameReferences (frameReferences)
{
    api.SetParameterValue (0, 0, 1.0f);
    if (frameReferences && storedParameters != nullptr)
    {
        SetFrameReference ((*storedParameters)[8], &frames.heldBack);
        SetFrameReference ((*storedParameters)[9], &frames.passed);
    }
    api.SetSlotSetting (0, 0, 3);
}

NoteFilterModule::~NoteFilterModule()
{
    // Only nodes that still hold a frame reference are reset; a parameter that has become
    // something else since construction keeps its content.
    if (hasFrameReferences && storedParameters != nullptr)
        for (int p : { 8, 9 })
            if (ReferencedFrame ((*storedParameters)[p]) != nullptr)
                (*storedParameters)[p].Init (ModulationNode::Scalar);
}

void NoteFilterModule::Restore (const LoadData& data)
{
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

void NoteFilterModule::LoadSwitch (const PatchNode& child, int parameter)
{
    ModulationNode fresh;
    fresh.Init (ModulationNode::Scalar);
    LoadParameterCable (*this, child, parameter, fresh);
}

int NoteFilterModule::ReadSettingInt (const PatchNode& child) noexcept
{
    if (child.ChildCount() != 1)
        return 0;
    return PatchNode::IntValueIfFits (*child.Child (0)).value_or (0);
}

void NoteFilterModule::DrawSwitchButton (const Sprite& panel, const MouseState& mouse, bool lit)
{
    // The switch's place on the narrow (1.5-unit) panels of the filters.
    const Sprite button = panel.Sub (0.0f, 0.72f, 1.0f, 0.28f);
    DrawParameterButton (button, knobTextures[0], 0, lit ? 1.0f : 0.0f, '#', mouse);
    hostApi->AddParameterSpot (0, 0, button);
}

void NoteFilterModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // The null tests come first, so the node's type is read only when there is a stored block. An
    // unlinked switch falls through to the base.
    if (index == 0 && texture != nullptr && storedParameters != nullptr
        && (*storedParameters)[0].type == ModulationNode::Link)
    {
        texture->LedButton (hovered, GetStyle(), nullptr);
        return;
    }
    DedoridModule::DrawKnob (index, texture, hovered);
}
