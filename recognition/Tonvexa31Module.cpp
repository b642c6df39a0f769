#include "recognition/Tonvexa31Module.h"

#include "framework/ModuleAPI.h"
#include "patch/ChainLayout.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <algorithm>

namespace tonvexa31_module_detail
{
constexpr int kTrackerKind = 6;
constexpr int kGuitar = 10;
constexpr int kModelCount = 4;
constexpr const char* kModelNames[kModelCount] = { "Monophonic", "No Bends", "Expressive", "Flash" };
// The main tracker's saved model name of each replacing item.
constexpr const char* kReplacementModels[3] = { "Monophonic", "Tv20", "Tv30" };
} // namespace tonvexa31_module_detail

// --- Selector --------------------------------------------------------------------------------------

std::string Tonvexa31Module::PolyphonySelector::GetItemText (int index)
{
    using namespace tonvexa31_module_detail;
    return index >= 0 && index < kModelCount ? kModelNames[index] : "-";
}

std::string Tonvexa31Module::PolyphonySelector::ReplacementFor (int index)
{
    if (index < 0 || index > 2)
        return {};
    return std::string ("Tonvexa 3 { model : ") + tonvexa31_module_detail::kReplacementModels[index] + " }";
}

void Tonvexa31Module::PolyphonySelector::Set (int index)
{
    const std::string description = ReplacementFor (index);
    if (description.empty())
        return;
    // The drum shows "Flash" again until the replacement has run.
    Invalidate();
    // The tracker is the first module of the patch's layout. Without one the command has no
    // place to load into and ends with the host's "No space for modules".
    ModuleAPI& api = *owner.hostApi;
    const ChainLayout* root = api.GetChainLayout();
    const ChainLayout* tracker = root != nullptr && root->GetNumChildren() > 0 ? &root->GetChild (0) : nullptr;
    api.PostLoadCommand (tracker, 6, description);
}

// --- Construction ----------------------------------------------------------------------------------

Tonvexa31Module::Tonvexa31Module (ModuleAPI& api, float lowest)
    : DedoridModule (api, tonvexa31_module_detail::kTrackerKind), Tonvexa31Core (api, lowest), HeardInput (false)
{
    using namespace tonvexa31_module_detail;
    silence.sampleCount = 0;

    const ModuleStyle* style = api.GetStyle();
    modelLabel = api.NewTexture (1);
    if (modelLabel != nullptr)
    {
        auto& layer = modelLabel->GetLayer (0);
        layer.SetColour (GreyColour (style != nullptr ? style->backgroundGrey : 0.2f));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        layer.SetColour (GreyColour (style != nullptr ? style->foregroundGrey : 0.85f));
        layer.Text ("TRACKING MODEL", 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    }
    modelDrum = api.NewTexture (1);
    displayTextureA = api.NewTexture (1);
    displayTextureB = api.NewTexture (1);
    displayTextureC = api.NewTexture (1);
    auto fill = [] (Texture* texture, float grey) {
        if (texture == nullptr)
            return;
        auto& layer = texture->GetLayer (0);
        layer.SetColour (GreyColour (grey));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    };
    fill (displayTextureB, 0.2f);
    fill (displayTextureC, 0.7f);
    display.Init (api, kGuitar);

    api.SetInstrumentKind (kGuitar);
    StoreTrackerHelpTexts (api, OwnSlot());
}

Tonvexa31Module::~Tonvexa31Module() = default;

void Tonvexa31Module::Prepare (std::uint8_t, int rate, int)
{
    SetSampleRate (rate);
}

DedoridFrame* Tonvexa31Module::ProcessAudio (DedoridAudioBlock* block, DedoridFrame*) noexcept
{
    if (block == nullptr)
        return &outputFrame;
    const int count = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
    if (block->mono == nullptr)
    {
        // Making the buffer here would allocate on the audio thread. The engine's blocks carry
        // every buffer from their construction, so this is a block from elsewhere: silence.
        silence.sampleCount = count;
        return &Tonvexa31Core::Process (silence);
    }
    // Mixes stereo (left + right) or eight channels into the mono buffer; the block is mono
    // from here on. A buffer made before the block's count was known holds this block's count.
    MonoBuffer& mono = *block->MakeMono();
    mono.sampleCount = count;
    NoteInput (mono.samples, count);
    return &Tonvexa31Core::Process (mono);
}

// --- Panel -------------------------------------------------------------------------------------------

void Tonvexa31Module::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (modelLabel != nullptr)
        hostApi->DrawSprite (panel.SubF (0.02f, 0.61f, 0.96f, 0.05f), modelLabel, 0.0f, 0.0f);
    polyphonySelector.Draw (*hostApi, panel.SubF (0.02f, 0.66f, 0.69f, 0.08f), modelDrum, mouse, GetStyle(), -1);
}

void Tonvexa31Module::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (! DrawTrackerKnob (*this, index, texture, hovered))
        DedoridModule::DrawKnob (index, texture, hovered);
}

PanelLayout& Tonvexa31Module::GetPanelLayout (PanelLayout& out)
{
    return TrackerPanelLayout (out);
}
