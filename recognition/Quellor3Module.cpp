/*
 * Connects the lowest-note drum and the saved polyphony to the Level1 tracker. The drum stores a
 * MIDI note in one atomic, which GetLowestNote hands to the tracking thread, while Save and Load
 * carry the voice count through the patch. The destructor has to stop the worker first, because it
 * can still call into this class.
 */
#include "recognition/Quellor3Module.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/TrackerPanel.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

std::string Quellor3Module::LowestNoteSelector::GetItemText (int index)
{
    switch (index)
    {
        case 0: return "E1 BASS";
        case 1: return "E2 GUITAR";
        default: return "-";
    }
}

void Quellor3Module::LowestNoteSelector::Set (int index)
{
    lowestNote.exchange (index == 1 ? 40 : 28, std::memory_order_relaxed);
}

int Quellor3Module::LowestNoteSelector::Get()
{
    return lowestNote.load (std::memory_order_relaxed) == 40 ? 1 : 0;
}

Quellor3Module::Quellor3Module (ModuleAPI& api, EngineServices* engine, const LoadData& data)
    : Level1TrackingModule (api, engine, kFrameFlags)
{
    lowestNoteTexture = api.NewTexture (1);
    api.SetInstrumentKind (kInstrumentKind);
    // Load fails only without a settings block, so the binary state is a fallback and never
    // overrides settings that were read.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

Quellor3Module::~Quellor3Module()
{
    // The worker may be inside TrackBlock128, which asks GetLowestNote: it ends first.
    Stop();
}

bool Quellor3Module::Save (ByteBuffer& out)
{
    out.AppendKeyInt ("polyphony : ", polyphony.voiceCount.load (std::memory_order_relaxed), true);
    return true;
}

bool Quellor3Module::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // A value that is not a number reads as missing (0: shown "-", tracked duophonic).
    polyphony.voiceCount.exchange (data.settings->GetIntOrDefault ("polyphony", 0), std::memory_order_relaxed);
    // Comes after the new count is stored, so whatever reacts to the invalidation finds the new
    // value.
    polyphony.Invalidate();
    return true;
}

void Quellor3Module::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    // The qualified call draws just the plain module panel; the Level1 part follows last, after
    // the drum.
    DedoridModule::Render (panel, mouse, loop);
    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);
    lowestNoteSelector.Draw (*hostApi, panel.SubF (0.15f, 0.52f, 0.7f, 0.07f), lowestNoteTexture, mouse, GetStyle());
    Level1TrackingModule::Render (panel, mouse, loop);
}
