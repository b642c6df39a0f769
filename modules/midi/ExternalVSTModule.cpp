/*
 * Puts a hosted plug-in, its MIDI settings and a set of assignable knobs on one panel. A knob
 * position i ties together widgets[i], widgetMappings[i] and parameter kFirstWidgetParameter + i,
 * so code that assigns or removes a knob has to keep these in step. In a mapping, −1 to −127
 * stands for a MIDI controller and 0 or more for a plug-in parameter. SaveWithFiles writes the
 * settings as text and Load reads them back, plug-in state first, while LoadState takes a bare
 * plug-in state. Render handles dragging, removing and assigning knobs.
 */
#include "modules/midi/ExternalVSTModule.h"

#include "framework/EngineServices.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "patch/ByteBuffer.h"
#include "framework/ParameterCable.h"
#include "modules/midi/ParameterSelectorOpener.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace external_vst_module_detail
{
constexpr const char* exportNotice =
    "This patch contains external plugins. To export it onto another system, this must have the same plugins "
    "installed. Alternatively it can be made portable by Mod'ing the synth preset.";
constexpr const char* pluginHint = "Important! Match the above to whatever is the synth expect";

// The value of a settings line: the word before a block ("Cable", "Knob"), else the text of
// its only child; empty when there is none.
std::string ValueText (const PatchNode& node)
{
    if (! node.value.empty())
        return node.value;
    return node.ChildCount() == 1 ? node.Child (0)->name : std::string {};
}

// The decimal integer of the node's only value; `fallback` when there is not exactly one value
// or its text is not a whole number.
int OnlyChildInt (const PatchNode& node, int fallback = 0)
{
    if (node.ChildCount() != 1)
        return fallback;
    const auto& text = node.Child (0)->name;
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    // Stopping before the end means trailing characters, so "12x" gives the fallback and not 12; a
    // number too large for int gives it too.
    if (result.ec != std::errc() || result.ptr != end)
        return fallback;
    return value;
}

// A layout field read as a number limited to 0..1; 0 when missing, not single or unreadable.
float LayoutValue (const PatchNode* layout, const char* key)
{
    const PatchNode* child = layout != nullptr ? layout->FindChild (key) : nullptr;
    if (child == nullptr || child->ChildCount() != 1)
        return 0.0f;
    const float v = child->Child (0)->FloatValue();
    // NaN needs its own test because std::clamp hands it back unchanged.
    return std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f);
}

ModulationNode DefaultNode (std::uint32_t type)
{
    ModulationNode node;
    node.Init (type);
    return node;
}
} // namespace external_vst_module_detail

// The order matters here: the channel storage and label textures come first, then the saved
// settings, and the program selector last, so its first Refresh runs after the plug-in's state has
// been restored.
ExternalVSTModule::ExternalVSTModule (ModuleAPI& apiRef, int slot, EngineServices& engineRef,
                                      const juce::PluginDescription& pluginDescription,
                                      juce::AudioPluginInstance* instance, int inputChannels, int outputChannels,
                                      bool accepts, bool produces, bool allowAssignment, bool keepWidth,
                                      const LoadData* loadData)
    : AbstractMIDIOutputModule (apiRef, engineRef, pluginDescription, accepts, produces), slotIndex (slot),
      plugin (instance), pluginInputChannels (inputChannels), pluginOutputChannels (outputChannels),
      allowKnobAssignment (allowAssignment), keepPanelWidth (keepWidth)
{
    selectorLink->module = this;
    showFormat = showBendAndPressure = accepts ? 1 : 0;
    if (plugin != nullptr)
    {
        programAreaTexture = hostApi->CreateTexture (1);
        // Every channel the plug-in may have is served from here, so no block allocates.
        channelStore.reset (new float[(size_t) kScratchChannels * kScratchSamples]());
        // One zeroed allocation holds all channels; channel c begins c times kScratchSamples
        // floats into it.
        for (int c = 0; c < kScratchChannels; ++c)
            channelTable[c] = channelStore.get() + (size_t) c * kScratchSamples;
        // A juce::AudioBuffer holds a short list of channel pointers inside itself but allocates
        // the list from 32 channels on, so a wide layout gets its buffer here and not during a
        // block. The buffer only refers to the samples in channelStore, which must therefore
        // outlive it.
        const int channels = std::max (inputChannels, outputChannels);
        if (channels >= 32 && channels <= kMaxPluginChannels)
            wideBuffer = std::make_unique<juce::AudioBuffer<float>> (channelTable, channels, kScratchSamples);
    }
    for (int i = 0; i < kLabelTextureCount; ++i)
    {
        labelTextures[i] = hostApi->CreateTexture (1);
        // Only queued here: Render draws the text into the texture and then empties it, so a label
        // is drawn once for each change.
        pendingLabels[i] = "?";
    }
    if (loadData != nullptr)
    {
        // Load answers true for any settings node, so the raw state is used only when there are no
        // settings at all.
        const bool loaded = loadData->settings != nullptr && Load (*loadData);
        if (! loaded && loadData->state != nullptr && loadData->stateSize > 0)
            LoadState (loadData->state, loadData->stateSize);
    }
    if (plugin != nullptr)
    {
        programSelector = std::make_unique<ProgramSelector> (*this);
        programSelector->Refresh();
        // A refused thumbnail leaves the program selector in its place (the text says why).
        if (const ModuleStyle* style = hostApi->GetStyle(); style != nullptr && style->thumbs != 0)
            (void) LoadThumbnail();
    }
}

ExternalVSTModule::~ExternalVSTModule()
{
    // An open parameter selector stops hearing the plug-in (which goes after the module) and
    // closes on its next frame.
    const std::lock_guard<std::mutex> guard (selectorLink->lock);
    if (selectorLink->listener != nullptr)
        selectorLink->StopListening (*selectorLink->listener);
    // Cleared under the same lock, so anyone who takes the lock before using the link finds either
    // a live module or null.
    selectorLink->module = nullptr;
}

void ExternalVSTModule::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption);
    Texture* hint = HintTexture();
    if (plugin == nullptr || acceptsMidi == 0 || hint == nullptr)
        return;
    // Cleared before the width is tested, so a panel of another width shows no hint left over from
    // an earlier set-up.
    hint->Clear();
    if (panelWidth != 4)
        return;
    const ModuleStyle& style = GetStyle();
    // The base's divider shade: a little darker than the panel, less so in the flat look.
    hint->LevelRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, style.backgroundGrey - (style.flat != 0 ? 0.025f : 0.05f));
    hint->Text (external_vst_module_detail::pluginHint, { 0.0f, 0.0f, 1.0f, 1.0f }, style.captionGrey, 5, 1);
}

Rect ExternalVSTModule::ProgramArea (bool accepts) noexcept
{
    return accepts ? Rect { 0.27f, 0.11f, 0.46f, 0.21f } : Rect { 0.04f, 0.11f, 0.92f, 0.21f };
}

void ExternalVSTModule::RenderProgramArea (const Sprite& panel, const MouseState& mouse)
{
    if (programSelector == nullptr || programAreaTexture == nullptr)
        return;
    const Rect r = ProgramArea (acceptsMidi != 0);
    const Sprite area = panel.Sub (r.x, r.y, r.w, r.h);
    // Tested before the picture is chosen, so a click posts the command over a thumbnail as well
    // as over the program selector.
    if (mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver ({ area.x, area.y, area.w, area.h }))
        hostApi->PostPatchCommand (slotIndex, 0, {});
    if (thumbnailTexture != nullptr)
    {
        hostApi->DrawSprite (area.FitAspect (2.0f), thumbnailTexture, 2.0f, 0.0f);
        return;
    }
    programSelector->Draw (*hostApi, area, programAreaTexture, mouse, GetStyle());
}

bool ExternalVSTModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool exporting)
{
    using namespace external_vst_module_detail;
    if (exporting)
        hostApi->Notify (exportNotice);
    SaveParameterCable (out, "enable", 0);
    if (acceptsMidi != 0 && processor != nullptr)
    {
        // MPE is tested first because Load sets multiChannel for it too; testing multiChannel
        // first would save an MPE setting as "multichannel".
        const bool mpe = processor->mpe.load() != 0;
        const bool multi = processor->multiChannel.load() != 0;
        out.AppendKeyString ("mode : ", mpe ? "MPE" : (multi ? "multichannel" : "legacy"), true);
        out.AppendKeyInt ("bendrange : ", processor->bendRange.load(), true);
        out.AppendKeyInt ("channelpressure : ", processor->pressureMode.load(), true);
        // The channel is saved only in legacy mode, the one mode in which neither flag is set.
        if (! mpe && ! multi && storedParameters != nullptr)
        {
            // The slot starts at −1 and stays negative when the parameter has no link; that tells
            // a cable from a plain number below.
            int slot = -1, parameter = -1;
            hostApi->LocateLinkTarget (&slot, &parameter, &(*storedParameters)[1]);
            if (slot >= 0)
                SaveParameterCable (out, "midi channel", 1);
            else
            {
                // The stored value 0..1 stands for channels 1..16: 0.6 gives floor(9 + 0.5) + 1 =
                // 10, and Load turns 10 back into 9 / 15 = 0.6.
                const float v = (*storedParameters)[1].Evaluate (hostApi->GetTime());
                out.AppendKeyInt ("midi channel : ", (int) std::floor (15.0f * v + 0.5f) + 1, true);
            }
        }
        SaveParameterCable (out, "strike", 2);
        SaveParameterCable (out, "pressure", 3);
        SaveParameterCable (out, "cc74", 4);
        SaveParameterCable (out, "glide", 5);
        SaveParameterCable (out, "release", 6);
    }
    out.AppendString ("widgets :\n");
    out.AppendString ("{\n");
    // Empty positions get a block too, because LoadWidgets counts blocks and does not read the
    // number in the key. Leaving one out would move each later knob forward by one position.
    for (int i = 0; i < kKnobCount; ++i)
    {
        const std::string key = "knob" + std::to_string (i) + " : ";
        out.AppendKeyString (key.c_str(), "Knob", true);
        out.AppendString ("{\n");
        const auto* knob = dynamic_cast<const KnobWidget*> (widgets[i].get());
        if (knob != nullptr && ! knob->label.empty())
        {
            // Without a processor the knob counts as unmapped, and only its label and value are
            // written.
            const int mapping = processor != nullptr ? processor->widgetMappings[i].load() : kUnmapped;
            if (mapping >= -127 && mapping <= -1)
                out.AppendKeyInt ("cc : ", -mapping, true);
            else if (mapping >= 0)
                out.AppendKeyInt ("parameter : ", mapping, true);
            // CleanName takes out quotes and line breaks, which would otherwise end the quoted
            // label or its line too early.
            out.AppendKeyString ("label : ", "\"" + CleanName (knob->label) + "\"", true);
            SaveParameterCable (out, "value", kFirstWidgetParameter + i);
        }
        out.AppendString ("}\n");
    }
    out.AppendString ("}\n");
    // A state the archive refused is reported (the text was shown), never dropped silently.
    return SavePluginState (out, files).empty();
}

bool ExternalVSTModule::Load (const LoadData& data)
{
    using namespace external_vst_module_detail;
    // False tells the constructor to fall back on the raw state.
    if (data.settings == nullptr)
        return false;
    // The plug-in state first, so the settings below win over what the state holds.
    if (const auto* stateNode = data.settings->FindChild ("state"))
        LoadPluginState (ValueText (*stateNode), data.files);
    // Settings are applied in the order they stand in the text, and keys not known here are passed
    // over. A setting that is missing keeps its present value, while an unreadable bend range or
    // pressure mode becomes 0.
    for (const auto& childPointer : data.settings->children)
    {
        const PatchNode& child = *childPointer;
        const std::string& key = child.name;
        const std::string value = ValueText (child);
        if (key == "mode" && processor != nullptr)
        {
            // Any text other than "MPE" or "multichannel" clears both flags, which is the legacy
            // mode.
            processor->mpe.store (value == "MPE" ? 1 : 0);
            processor->multiChannel.store (value == "MPE" || value == "multichannel" ? 1 : 0);
        }
        else if (key == "bendrange" && processor != nullptr)
            processor->bendRange.store (std::clamp (OnlyChildInt (child), 0, 48));
        else if (key == "channelpressure" && processor != nullptr)
            processor->pressureMode.store (std::clamp (OnlyChildInt (child), 0, 2));
        else if (key == "midi channel")
        {
            // The same key holds either a cable block or a plain channel number. The clamp brings
            // numbers outside 1..16 to the nearest end, so 0 becomes channel 1 and 20 becomes
            // channel 16.
            if (value == "Cable")
                LoadParameterCable (*this, child, 1, DefaultNode (ModulationNode::Scalar));
            else
                hostApi->SetParameterValue (0, 1, std::clamp ((float) (OnlyChildInt (child) - 1) / 15.0f, 0.0f, 1.0f));
        }
        else if (key == "enable" || key == "glide" || key == "release")
            LoadParameterCable (*this, child, key == "enable" ? 0 : (key == "glide" ? 5 : 6),
                                DefaultNode (ModulationNode::Scalar));
        else if (key == "strike")
            LoadParameterCable (*this, child, 2, DefaultNode (ModulationNode::Strike));
        else if (key == "pressure")
            LoadParameterCable (*this, child, 3, DefaultNode (ModulationNode::Pressure));
        else if (key == "cc74")
            LoadParameterCable (*this, child, 4, DefaultNode (ModulationNode::Brightness));
        else if (key == "widgets")
            LoadWidgets (child);
    }
    return true;
}

void ExternalVSTModule::LoadWidgets (const PatchNode& widgetsNode)
{
    using namespace external_vst_module_detail;
    if (const auto* width = widgetsNode.FindChild ("Width"))
    {
        // Widths are held to 2..8: 12 becomes 8, and 1, a negative or an unreadable width becomes
        // 2. Without a Width entry the panel keeps the width it has.
        const int w = std::min (OnlyChildInt (*width), 8);
        panelWidth = w < 3 ? 2 : w;
    }
    int position = 0;
    for (const auto& childPointer : widgetsNode.children)
    {
        const PatchNode& child = *childPointer;
        if (child.name == "Width")
            continue;
        // The position is counted before the kind is looked at, so a label widget uses one up and
        // the knobs after it keep their places. Width was skipped earlier because it is no widget.
        const int g = position++;
        const std::string kind = ValueText (child);
        // Label widgets are read but not kept: nothing in this module shows them.
        if (kind != "Knob" || g >= kKnobCount)
            continue;

        auto knob = std::make_unique<KnobWidget>();
        knob->aspect = 1.0f;
        if (const auto* layout = child.FindChild ("Layout"))
        {
            knob->x = LayoutValue (layout, "x");
            knob->y = LayoutValue (layout, "y");
            knob->w = LayoutValue (layout, "w");
            knob->h = LayoutValue (layout, "h");
        }
        knob->label = child.GetString ("label", true);
        if (const auto* valueNode = child.FindChild ("value"))
            LoadParameterCable (*this, *valueNode, kFirstWidgetParameter + g, DefaultNode (ModulationNode::Scalar));

        // A knob is kept when it names a parameter or a controller, even if the number is out of
        // range; in that case the mapping stays as it was. A block with neither, such as the one
        // written for an empty position, leaves no knob.
        bool keep = false;
        if (const auto* parameterNode = child.FindChild ("parameter"))
        {
            keep = true;
            // The fallback −1 fails the range test, so unreadable text is not taken for plug-in
            // parameter 0.
            const int p = OnlyChildInt (*parameterNode, -1);
            if (p >= 0 && p <= 999 && processor != nullptr)
                processor->widgetMappings[g].store (p);
        }
        else if (const auto* ccNode = child.FindChild ("cc"))
        {
            keep = true;
            // Here 0 serves as the fallback because it lies outside the accepted controllers
            // 1..127.
            const int c = OnlyChildInt (*ccNode, 0);
            if (c >= 1 && c <= 127 && processor != nullptr)
                processor->widgetMappings[g].store (-c);
        }
        if (keep)
        {
            // The widget is put in its place before DrawKnob runs, since that call gets only an
            // index and a texture.
            widgets[g] = std::move (knob);
            DrawKnob (kFirstWidgetParameter + g, knobTextures[kFirstWidgetParameter + g], false);
        }
    }
}

bool ExternalVSTModule::LoadState (const void* data, int size)
{
    // The lambda captures the pointer and not the bytes, so the caller's data must stay valid
    // until setStateInformation has returned.
    if (plugin != nullptr && data != nullptr && size > 0)
        OnMessageThread ([this, data, size] { plugin->setStateInformation (data, size); });
    // The MIDI settings follow a raw state in any case.
    if (processor != nullptr)
    {
        // A raw state brings no MIDI settings of its own, so they are set to a bend range of 2 in
        // multichannel mode, whatever was chosen before.
        processor->bendRange.store (2);
        processor->mpe.store (0);
        processor->multiChannel.store (1);
    }
    return true;
}

void ExternalVSTModule::AssignKnobController (int knob, int controller)
{
    // Controller 0 has to be refused: mappings store the controller negated, and −0 would read as
    // plug-in parameter 0.
    if (controller < 1 || controller > 127 || knob < 0 || knob >= kKnobCount)
        return;
    auto widget = std::make_unique<KnobWidget>();
    widget->label = "CC " + std::to_string (controller);
    // A knob already in this position is replaced, and its mapping is overwritten along with it.
    widgets[knob] = std::move (widget);
    if (processor != nullptr)
        processor->widgetMappings[knob].store (-controller);
    const int p = kFirstWidgetParameter + knob;
    // The new knob starts in the middle of its range, whatever value the position held before.
    hostApi->SetParameterValue (0, p, 0.5f);
    if (Texture* texture = knobTextures[p])
    {
        texture->Clear();
        DrawKnob (p, texture, false);
    }
}

// The characters are dropped and not escaped, so a label containing them comes back shorter after
// saving and loading.
std::string ExternalVSTModule::CleanName (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    for (char c : text)
        if (c != '"' && c != '\n' && c != '\r')
            out += c;
    return out;
}

std::string ExternalVSTModule::SavePluginPreferences (const std::string& pluginName, int bendRange, int windowSize)
{
    return WritePluginPreferences (pluginName, bendRange, windowSize);
}

Rect ExternalVSTModule::KnobCell (int position, int width, bool accepts) noexcept
{
    Rect area { 0.0f, 0.0f, 1.0f, 1.0f };
    // With MIDI input the knobs leave room for the controls on the left: the right two thirds at
    // width 3, the middle half at the other widths.
    if (accepts)
        area = width == 3 ? Rect { 0.33f, 0.0f, 0.67f, 1.0f } : Rect { 0.25f, 0.0f, 0.5f, 1.0f };
    // Narrowed to 0.9 of its width about the centre; the knobs take its band at 0.33 .. 0.77.
    const float x = area.x + area.w * 0.05f;
    const float w = area.w * 0.9f;
    const int row = position / 2, column = position % 2;
    // Positions run in rows of two. Position 3 at width 4 with MIDI input is row 1, column 1: x =
    // 0.275 + 0.225 = 0.5, y = 0.33 + 0.22 = 0.55, and the cell is 0.225 wide.
    return { x + (float) column * w * 0.5f, 0.33f + (float) row * 0.22f, w * 0.5f, 0.22f };
}

void ExternalVSTModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    AbstractMIDIOutputModule::Render (panel, mouse, loop);
    RenderProgramArea (panel, mouse);
    const ModuleStyle& style = GetStyle();
    for (int i = 0; i < kKnobCount; ++i)
    {
        const Rect cell = KnobCell (i, panelWidth, acceptsMidi != 0);
        const Sprite cellSprite = panel.Sub (cell.x, cell.y, cell.w, cell.h);
        const int p = kFirstWidgetParameter + i;
        if (widgets[i] != nullptr)
        {
            const Sprite square = cellSprite.FitAspect (1.0f);
            // Holding the button still over the knob for a second removes it: its link goes,
            // its controller is unmapped and its value returns to 0.
            if (mouse.IsOver (square) && mouse.holdFrames == HoldFrameLimit (*hostApi))
            {
                // The hold count is compared for equality, so the removal runs on the frame that
                // reaches the limit and not on each frame after it. The link goes before the value
                // is set, so the 0 is written to a parameter no cable drives any longer.
                hostApi->RemoveLink (0, p);
                widgets[i].reset();
                if (processor != nullptr)
                    processor->widgetMappings[i].store (kUnmapped);
                hostApi->SetParameterValue (0, p, 0.0f);
                if (Texture* texture = knobTextures[p])
                    texture->Clear();
                // The widget no longer exists, so the rest of the knob code must be skipped; the
                // empty position is drawn from the next frame on.
                continue;
            }
            // A controller knob reaches the MIDI through its value; a plug-in parameter knob
            // sends each change through the queue.
            if (storedParameters != nullptr && DragParameter (*hostApi, square, p, (*storedParameters)[p], mouse))
            {
                // The mapping is read anew for each change. A negative one is a controller or no
                // mapping at all, so only 0 and above reach the plug-in's queue.
                const int mapping = processor != nullptr ? processor->widgetMappings[i].load() : kUnmapped;
                if (plugin != nullptr && mapping >= 0)
                    QueueParameterChange (mapping, (*storedParameters)[p].Evaluate (hostApi->GetTime()));
            }
            // knobDisplayValues is indexed from parameter 2, hence the offset.
            if (knobTextures[p] != nullptr)
                hostApi->DrawSprite (square, knobTextures[p], 1.0f, knobDisplayValues[p - 2]);
            hostApi->AddParameterSpot (0, p, square);
            continue;
        }
        if (Texture* label = labelTextures[i])
        {
            // An empty text means the texture is up to date, so the label is redrawn only after a
            // new text has been queued.
            if (! pendingLabels[i].empty())
            {
                label->LabelDisc (pendingLabels[i].c_str(), style);
                pendingLabels[i].clear();
            }
            hostApi->DrawSprite (cellSprite.FitAspect (1.0f).ScaleCentred (0.95f), label, 1.0f, 0.0f);
        }
        // A click on an empty position opens the list that assigns it.
        if (mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (cellSprite.FitAspect (1.0f).ScaleCentred (0.95f)))
        {
            // Recorded before the selector opens, so the position is already known when the list
            // appears.
            knobBeingAssigned = i;
            OpenParameterSelector (loop, *this, i);
        }
    }

    // The beat lamp (lit for the first fifth of every beat; dark while no beat has been seen)
    // and the enable button.
    DrawParameterSwitch (panel, mouse, kBeatLampParameter, beatPosition);
    DrawPanelLayout (panel, mouse, true, ' ');
}
