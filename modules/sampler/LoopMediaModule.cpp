/*
 * Adds a tempo line to the media panel: loading is left to the base class, and each panel setup
 * asks the loaded player for its tempos and draws them as one text.
 */
#include "modules/sampler/LoopMediaModule.h"

#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

LoopMediaModule::LoopMediaModule (ModuleAPI& api, juce::AudioFormatManager& formatsToUse)
    : MediaModule (api, formatsToUse)
{
}

LoopMediaModule::LoopMediaModule (ModuleAPI& api, juce::AudioFormatManager& formatsToUse, const std::string& path)
    : MediaModule (api, formatsToUse)
{
    // Calls the base version directly, so the assignment to currentFile in the override below does
    // not happen here.
    MediaModule::LoadFile (path);
    StartTimer();
}

LoopMediaModule::~LoopMediaModule() = default;

void LoopMediaModule::LoadFile (const std::string& path)
{
    currentFile = path;
    MediaModule::LoadFile (path);
}

// Tempos 60 and 75 give "BPM:  60 75", with two blanks after the colon.
std::string LoopMediaModule::TempoText (const std::vector<int>& tempos)
{
    std::string text = "BPM: ";
    for (const int tempo : tempos)
        text += " " + std::to_string (tempo);
    return text;
}

void LoopMediaModule::SetupPanel (const std::string& newCaption)
{
    MediaModule::SetupPanel (newCaption);
    const auto shared = SharePlayer();
    if (shared == nullptr || upperPanel == nullptr)
        return;
    const std::string text = TempoText (shared->GetTempos());
    auto& layer = upperPanel->GetLayer (0);
    layer.SetColour (GreyColour (GetStyle().foregroundGrey));
    layer.Text (text.c_str(), 0.0f, 0.44f, 1.0f, 0.25f, 1, GetStyle().knobFont);
}
