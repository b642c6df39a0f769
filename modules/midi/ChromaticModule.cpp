/*
 * Replaces the incoming frame with a quantised copy and passes the resulting pitch change on to
 * the audio side. Process writes into the member frame and returns its address, so the result
 * lasts only until the next call overwrites it; the id map is kept between calls as well.
 * ProcessAudioBlock derives each string's shift from the voices of the frame it is given. The
 * selectors change the two settings atomically while audio runs.
 */
#include "modules/midi/ChromaticModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"

// The item index is the allowance itself: Set stores it in maxBend, and Process passes it on as
// the threshold in semitones.
std::string ChromaticModule::MaxBendRangeSelector::GetItemText (int index)
{
    switch (index)
    {
        case 0: return "NO BENDS ALLOWED";
        case 1: return "ALLOW BENDS OF 1 SEMITONE";
        case 2: return "ALLOW BENDS OF 2 SEMITONES";
        case 3: return "ALLOW BENDS OF 3 SEMITONES";
        case 4: return "ALLOW BENDS OF 4 SEMITONES";
        default: return "-";
    }
}

std::string ChromaticModule::StrikeSelector::GetItemText (int index)
{
    switch (index)
    {
        case 0: return "REEVALUATE STRIKE";
        case 1: return "PRESERVE STRIKE";
        default: return "-";
    }
}

ChromaticModule::ChromaticModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    output.Clear();
    // The default goes in before loading, so that a loaded value can replace it.
    api.SetParameterValue (0, 0, 1.0f);
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

DedoridFrame* ChromaticModule::Process (DedoridFrame* incoming) noexcept
{
    // Without a frame the stored output is left alone and nothing is quantised.
    if (incoming == nullptr)
        return incoming;
    const int threshold = GetParameterValue (0, true) > 0.5f ? maxBend.load (std::memory_order_relaxed) : 96;
    QuantizeFrame (*incoming, output, threshold, idMap, strikeMode.load (std::memory_order_relaxed) == 1);
    return &output;
}

DedoridFrame* ChromaticModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame,
                                                  ChainContext* context) noexcept
{
    if (block == nullptr)
        return frame;
    if (block->format == DedoridAudioBlock::EightChannel)
    {
        if (block->eightChannel == nullptr || frame == nullptr)
            return frame;
        auto& eight = *block->eightChannel;
        for (int i = 0; i < frame->voiceCount; ++i)
        {
            // A voice heard at 63.7 and quantised to 64.0 adds 0.3 semitones to its string. The
            // sum is added to what the block already holds, so shifts entered earlier in the chain
            // are kept.
            const auto& v = frame->voices[i];
            // Strings 0..6 as the request table has room for them (6 is the spare channel).
            if (v.string >= 0 && v.string <= 6 && v.inputPitch > 0.0f)
                eight.stringShift[v.string] += v.pitch.Current() - v.inputPitch;
        }
        // Set even when no voice contributed a shift.
        eight.shiftActive = 1;
    }
    else if (DeepBuffer* deep = block->GetDeepBuffer (context))
    {
        if (GetParameterValue (0, true) > 0.5f)
            deep->chromaticActive = 1;
    }
    return frame;
}

void ChromaticModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    DrawPanelLayout (panel, mouse, false, 0);
}
