/*
 * Construction, preparation and panel side of the highway tracker; the per-block analysis works on
 * the state set up here. The constructor obtains the zeroed history, the block scratch and two
 * meter textures, and clears both parameter pointers. Because of that, drawing ends early, while
 * the knob text table stays usable without an instance. Preparation has to come before tracking,
 * since the sample rate is 0 until then and a block without a rate hands its input frame back.
 */
#include "recognition/HighwayTrackerModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "recognition/DFTModule.h"
#include "render/Colour.h"
#include "render/Rect.h"
#include "render/Texture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace highway_tracker_module_detail
{
// Constructs nothing: the zero bytes themselves are the initial values, so History has to stay a
// plain struct of number arrays. The memory must go back through std::free, which FreeHistory
// does.
HighwayTrackerModule::History* NewZeroedHistory()
{
    auto* made = static_cast<HighwayTrackerModule::History*> (std::calloc (1, sizeof (HighwayTrackerModule::History)));
    if (made == nullptr)
        throw std::bad_alloc();
    return made;
}
} // namespace highway_tracker_module_detail

HighwayTrackerModule::HighwayTrackerModule (ModuleAPI& api, DFTModule* source, int maximumNotes)
    : DedoridModule (api, 1),
      spectrumSource (source),
      retrigger (api, source),
      maximumNoteCount (maximumNotes),
      history (highway_tracker_module_detail::NewZeroedHistory()),
      scratch (std::make_unique<BlockScratch>())
{
    // Built without a host slot of its own: the owner's parameter blocks are not ours to read.
    // The frames start cleared (their member initialisers).
    storedParameters = nullptr;
    liveParameters = nullptr;
    meterTextures[0] = api.NewTexture (1);
    meterTextures[1] = api.NewTexture (1);
}

HighwayTrackerModule::~HighwayTrackerModule() = default;

void HighwayTrackerModule::Prepare (uint8_t channels, int rate, int blockSize)
{
    sampleRate = static_cast<double> (rate);
    // The embedded tracker gets the same rate, as ProcessAudio switches its retriggering on and
    // off.
    retrigger.Prepare (channels, rate, blockSize);
}

void HighwayTrackerModule::SetupPanel (const std::string& caption)
{
    retrigger.SetupPanel (caption);
    const Rect whole { 0.0f, 0.0f, 1.0f, 1.0f };
    if (meterTextures[0] != nullptr)
        meterTextures[0]->DrawRect (whole, 0.0f, 0.0f, 0.0f);
    if (meterTextures[1] != nullptr)
    {
        meterTextures[1]->DrawRect (whole, 0.0f, 0.0f, 0.5f);
        meterTextures[1]->LevelRect (whole, 0.01f);
    }
}

void HighwayTrackerModule::Render (const Sprite&, const MouseState&, RenderLoop&)
{
    // The knob strip and meters need parameter nodes; the module has none (it sits in no
    // slot), so there is nothing to draw.
    if (storedParameters == nullptr)
        return;
}

bool HighwayTrackerModule::KnobText (int index, float value, std::string& caption, std::string& valueText)
{
    // Both strings are left untouched for these two; DrawKnob draws them as buttons.
    if (index == 0 || index == 7)
        return false;
    char text[64];
    // Default text is the value in rounded hundredths: 0.25 gives "25".
    std::snprintf (text, sizeof text, "%ld", std::lround (value * 100.0f));
    valueText = text;
    switch (index)
    {
        case 1: caption = "STABILITY"; break;
        case 2: caption = "POLYPHONY"; break;
        case 3: caption = "OFFSET"; break;
        case 4:
            caption = "NOISEFLOOR";
            // Replaces the hundredths with the scaled value, so 0.5 reads "0.100000".
            std::snprintf (text, sizeof text, "%f", static_cast<double> (value * 0.2f));
            valueText = text;
            break;
        case 5: caption = "SUST.THRES"; break;
        case 6: caption = "CENT vs DB"; break;
        case 9: caption = "OUT GAIN"; break;
        case 15: caption = "RETRIG.1"; break;
        case 16: caption = "RETRG.2"; break;
        default: caption = "..."; break;
    }
    return true;
}

void HighwayTrackerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= DedoridModule::kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 0 || index == 7)
    {
        texture->SymbolButton (index == 0 ? ' ' : 'R', false, hovered, style);
        return;
    }
    const float value = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    std::string caption, valueText;
    // The result can be ignored because 0 and 7 have already returned above.
    KnobText (index, value, caption, valueText);
    texture->Knob (value, hovered, style, caption.c_str(), valueText.c_str(), 0);
}

PanelLayout& HighwayTrackerModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 2.0f;
    // Replaces the low byte and keeps the rest: 0x1234 becomes 0x1201.
    out.flags = (out.flags & ~0xFFu) | 1u; // first byte of the flags word
    return out;
}
