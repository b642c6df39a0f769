/*
 * Puts an on/off switch, a colour and a list of member modules at the head of a chain. On the
 * audio side Process copies the incoming frame into `output` and drops its voices when the switch
 * is off, and ProcessAudioBlock then returns that same frame and clears the audio. On the drawing
 * side Render finds the chain in the current layout, refreshes the member labels, and handles
 * clicks, drags and the colour picker. The atomic cpuHeavy carries the load flag from the audio
 * side to the panel. Free functions at the end search the layout, shorten labels, read the colour
 * wheel and open the module browser.
 */
#include "framework/ChainModule.h"

#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"
#include "render/Texture.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"

#include <cmath>
#include <cstdlib>

namespace chain_module_detail
{
// Shared by every chain module of the process; touched only by constructors.
static std::atomic<float> nextChainHue { 0.15f };

static const char* const kHeavyIconPath =
    "M 1310.578125 1195.378906 C 1285.988281 1322.859375 1154.929688 1417.628906 1038.308594 1415.175781 C 927.375 "
    "1412.847656 812.683594 1322.902344 788.304688 1195.378906 C 748.234375 985.78125 1048.058594 910.488281 "
    "934.300781 665.621094 C 934.300781 665.621094 1097.378906 737.199219 1170.949219 933.371094 C 1196.929688 "
    "942.558594 1208.121094 872.851562 1175.589844 833.300781 C 1307.898438 941.730469 1326.601562 1112.324219 "
    "1310.578125 1195.378906 Z M 1310.578125 1195.378906";

// A colour value of the settings: one value read as a number; anything else counts as 0.
static uint8_t ColourByte (const PatchNode& node)
{
    // The parser keeps a value as the name of a child node, so a plain number is exactly one
    // child.
    if (node.ChildCount() != 1)
        return 0;
    const auto& text = node.Child (0)->name;
    char* end = nullptr;
    const double number = std::strtod (text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which the second test turns away.
    if (end == text.c_str() || ! std::isfinite (number))
        return 0;
    const float scaled = (float) number * 255.0f;
    // Converting a float outside the int32 range is undefined, so it is refused first. A finite
    // double too large for a float has become infinite by now and fails here as well.
    if (! (std::fabs (scaled) < 2147483648.0f))
        return 0;
    // Truncates and then wraps instead of clamping: 0.5 gives 127, while 2.0 gives 510 and so 254.
    return (uint8_t) ((int32_t) scaled & 0xFF);
}
} // namespace chain_module_detail

float ChainModule::GetNextChainHue() noexcept
{
    return chain_module_detail::nextChainHue.load();
}

void ChainModule::SetNextChainHue (float newHue) noexcept
{
    chain_module_detail::nextChainHue.store (newHue);
}

ChainModule::ChainModule (ModuleAPI& api, const LoadData& data)
    : DedoridModule (api, 3)
{
    output.Clear();
    output.controlChanges.reserve (kReservedEvents);
    wheelTexture = api.NewTexture (2);
    const int slot = OwnSlot();
    api.SetParameterName (slot, 0, "Switch on/off the entire chain.");

    // Each new chain steps the shared hue back and wraps it into -0.5 to 0.5, the range the colour
    // wheel also yields. From 0.15 the chains get about -0.025, -0.201 and -0.376; the next would
    // be -0.552 and becomes 0.448.
    auto next = (float) ((double) chain_module_detail::nextChainHue.load() - 0.17543859649122806);
    if (next < -0.5f)
        next += 1.0f;
    chain_module_detail::nextChainHue.store (next);
    hue = next;
    colour = ColourFromHSV (hue, 0.5f * saturation, 0.5f * value, 1.0f);

    // The switch starts on. This must come before Load, which may replace it with the saved
    // "enable" value.
    if (storedParameters != nullptr)
        (*storedParameters)[0].StoreValue (1.0f);

    rows = slot < 21 ? 6 : 4;
    for (int i = 0; i < kMaxRows; ++i)
    {
        memberTextures[i] = api.NewTexture (1);
        labels[i] = "?";
        dimmed[i] = true;
        noPanel[i] = false;
        api.SetSlotSetting (slot, i + 1, 8);
    }
    api.SetSlotSetting (slot, 0, 4);
    api.SetSlotSetting (slot, kInputParameter, 1);
    api.RememberParameters (slot);

    // Load succeeds whenever settings are given, so the binary state is read only without them.
    if (data.settings != nullptr && Load (data))
        return;
    if (data.state != nullptr)
        LoadState (data.state, data.stateSize);
}

ChainModule::~ChainModule() = default;

float ChainModule::SwitchValue() const noexcept
{
    // Evaluated at the host's current time, so two calls may differ if the value is modulated.
    // Without live parameters the chain counts as on.
    return liveParameters != nullptr ? (*liveParameters)[0].Evaluate (hostApi->GetTime()) : 1.0f;
}

DedoridFrame* ChainModule::Process (DedoridFrame* incoming) noexcept
{
    // Leaves `output` as the last frame made it, which ProcessAudioBlock would still return.
    if (incoming == nullptr)
        return incoming;
    const float on = SwitchValue();
    // The event list keeps its reserved storage, so the copy does not allocate for lists
    // of up to kReservedEvents entries.
    output = *incoming;
    // Only the voices are dropped; the rest of the copied frame, control changes included, still
    // goes on. The caller's frame is not altered.
    if (on < 0.5f)
        output.voiceCount = 0;
    return &output;
}

DedoridFrame* ChainModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame*, ChainContext* context) noexcept
{
    // The first byte of the context is taken as the load flag, so that byte must stay first in its
    // layout. Render picks the flag up from the atomic.
    if (context != nullptr)
        cpuHeavy.store (*reinterpret_cast<const uint8_t*> (context));
    // Asks the switch again instead of reusing what Process saw. When on, the block is left
    // untouched.
    if (SwitchValue() >= 0.5f)
        return &output;
    if (block != nullptr)
        block->Clear(); // leaves blocks without audio and deep buffers alone
    return &output;
}

bool ChainModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "enable", 0);
    // The input is written only when it is a link; any other kind is left out of the patch.
    if (storedParameters != nullptr && (*storedParameters)[kInputParameter].type == ModulationNode::Link)
        SaveParameterCable (out, "input", kInputParameter);
    out.AppendString ("color :\n");
    out.AppendString ("{\n");
    // Bytes are stored as fractions of 255, so 51 is written as 0.2, and ColourByte scales them
    // back on loading. Alpha is not saved.
    out.AppendKeyFloat ("red : ", colour.r / 255.0, true);
    out.AppendKeyFloat ("green : ", colour.g / 255.0, true);
    out.AppendKeyFloat ("blue : ", colour.b / 255.0, true);
    out.AppendString ("}\n");
    return true;
}

// Unknown entries are skipped and entries that are absent leave the current values alone, so the
// constructor's defaults must be in place before this runs. False means there were no settings at
// all.
bool ChainModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    const ModulationNode defaultNode;
    for (const auto& child : data.settings->children)
    {
        if (child == nullptr)
            continue;
        if (child->name == "enable")
            LoadParameterCable (*this, *child, 0, defaultNode);
        else if (child->name == "input")
            LoadParameterCable (*this, *child, kInputParameter, defaultNode);
        else if (child->name == "color")
            for (const auto& part : child->children)
            {
                if (part == nullptr)
                    continue;
                if (part->name == "red")
                    colour.r = chain_module_detail::ColourByte (*part);
                else if (part->name == "green")
                    colour.g = chain_module_detail::ColourByte (*part);
                else if (part->name == "blue")
                    colour.b = chain_module_detail::ColourByte (*part);
            }
    }
    return true;
}

// Gives the layout node that has this module among its children, or null when the layout, the slot
// record or the module id is missing. The pointer belongs to the current layout tree and must not
// be kept beyond the frame.
const ChainLayout* ChainModule::FindOwnChain()
{
    const auto* root = hostApi->GetChainLayout();
    const auto* record = hostApi->GetSlotRecord (OwnSlot());
    if (root == nullptr || record == nullptr)
        return nullptr;
    const int id = record->moduleId.load();
    return id != 0 ? FindChainNode (*root, id) : nullptr;
}

// Index of the child shown in the first row. It is normally 1; a chain whose child 1 is itself a
// "Chain" module is the master chain and starts at 2, so its row 3 shows child 5.
int ChainModule::FirstMemberOf (const ChainLayout* chain)
{
    if (chain == nullptr || chain->GetNumChildren() < 2)
        return 1;
    const auto* second = hostApi->FindSlotRecord (chain->GetChild (1).moduleId);
    return second != nullptr && second->loadName == "Chain" ? 2 : 1;
}

// Ignores the name it is given and works out its own title. It also stores firstMember, which
// Render compares each frame to notice that the chain's role has changed.
void ChainModule::SetupPanel (const std::string&)
{
    const int slot = OwnSlot();
    firstMember = FirstMemberOf (FindOwnChain());
    std::string title = firstMember == 2 ? "Master Chain" : "";
    // Without a master chain the title depends on the slot alone; slots other than these three are
    // plain "Chain".
    if (title.empty())
        title = slot == 5 ? "Chain 1" : slot == 12 ? "Chain 2" : slot == 19 ? "Chain 3" : "Chain";
    DedoridModule::SetupPanel (title);

    if (upperPanel != nullptr)
    {
        upperPanel->DrawEllipse (Rect { 0.9f, 0.14f, 0.06f, 0.14f }, 0.0f, 0.0f, false);
        if (cpuHeavy.load() != 0)
            upperPanel->SvgPath (chain_module_detail::kHeavyIconPath, 0.05f, 0.05f, 0.08f, 0.31f);
    }
    for (int i = 0; i < kMaxRows; ++i)
    {
        // The placeholder differs from the empty text of a vacant row, so the next
        // UpdateMemberLabels sees a change and redraws the row's texture.
        labels[i] = "?";
        dimmed[i] = true;
        noPanel[i] = false;
    }
}

void ChainModule::UpdateMemberLabels()
{
    UpdateMemberLabels (FindOwnChain());
}

// Compares each row with what it last showed and redraws its texture only on a difference, since
// this runs every frame. A null chain makes all rows blank and dimmed.
void ChainModule::UpdateMemberLabels (const ChainLayout* chainNode)
{
    for (int i = 0; i < rows && i < kMaxRows; ++i)
    {
        const int c = i + firstMember;
        std::string text;
        bool dim = true;
        bool withoutPanel = false;
        const SlotRecord* record = nullptr;
        // A row past the chain's end, or one whose child has id 0, keeps a null record and ends up
        // with an empty label.
        if (chainNode != nullptr && c < chainNode->GetNumChildren() && chainNode->GetChild (c).moduleId != 0)
            record = hostApi->FindSlotRecord (chainNode->GetChild (c).moduleId);
        if (record != nullptr)
        {
            text = record->loadName;
            const auto* stored = hostApi->GetStoredParameters (record->slot.load());
            // Parameter 0 below 0.01 is shown as switched off. "Modulators" is exempt, and a
            // module without stored parameters is not dimmed.
            dim = text != "Modulators" && stored != nullptr && (*stored)[0].Evaluate (hostApi->GetTime()) < 0.01f;
            // Render neither draws such a row nor opens the browser from it.
            withoutPanel = record->panelLayout.width == 0.0f;
        }
        if (text == labels[i] && dim == dimmed[i])
            continue;
        labels[i] = text;
        dimmed[i] = dim;
        noPanel[i] = withoutPanel;
        if (auto* texture = memberTextures[i])
        {
            // The change test above uses the full load name; the shortened label is made only when
            // a redraw is due.
            const auto label = record != nullptr ? MemberKindLabel (*record) : text;
            texture->Clear();
            texture->TextButton (label.c_str(), ! dim, GetStyle(), 1, 0);
        }
    }
}

void ChainModule::DrawKnob (int index, Texture* texture, bool highlighted)
{
    if (texture == nullptr)
        return;
    // Index 0 is the chain switch, drawn blank; indices between it and kInputParameter draw
    // nothing here.
    if (index == 0)
        texture->SymbolButton (' ', false, false, GetStyle());
    else if (index >= kInputParameter)
        DedoridModule::DrawKnob (index, texture, highlighted);
}

PanelLayout& ChainModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 2.0f;
    // Packs alpha, red, green and blue from the top byte down: 255, 16, 32, 48 become 0xFF102030.
    // Render reuses this to send a picked colour to the host.
    out.colourWord = ((uint32_t) colour.a << 24) | ((uint32_t) colour.r << 16) | ((uint32_t) colour.g << 8) | colour.b;
    out.flags = 0;
    return out;
}

Sprite ChainModule::MemberCell (const Sprite& panel, int i) const noexcept
{
    const float aspect = panel.h > 0.0f ? panel.w / panel.h : 0.0f;
    const Sprite area = panel.ScaleWidthCentred (0.95f).SliceY (0.11f, 0.82f);
    // A narrow panel stacks the members in one column. From an aspect of 0.8 on they fill two
    // columns of three, so i = 4 lands in row 1 of column 1. A panel without height counts as
    // narrow.
    return aspect < 0.8f ? area.Row (i, 8.0f) : area.Row (i % 3, 4.0f).Column (i / 3, 2);
}

Sprite ChainModule::MemberHitArea (const Sprite& panel, int i) const noexcept
{
    // A little lower than the drawn cell, so the pointer at a cell's top or bottom edge does not
    // count as over it.
    return MemberCell (panel, i).ScaleHeightCentred (0.93f);
}

Sprite ChainModule::WheelArea (const Sprite& panel) noexcept
{
    return panel.BottomPart (0.89f).FitAspectTop (1.0f);
}

void ChainModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const int slot = OwnSlot();

    // The audio side reports a heavy chain; the panel is set up again to show or hide the icon.
    const uint8_t heavy = cpuHeavy.load();
    if (heavy != cpuHeavyShown)
    {
        cpuHeavyShown = heavy;
        SetupPanel ({});
    }
    if (cpuHeavyShown != 0 && mouse.IsOver (panel.Sub (0.05f, 0.01f, 0.1f, 0.06f)))
        hostApi->SetHintText ("This chain runs very CPU intensive.", 1);
    if (mouse.IsOver (panel.Sub (0.85f, 0.01f, 0.1f, 0.06f)))
        hostApi->SetHintText ("Change the color of this chain.", 0);

    // The layout is replaced on every edit: the chain's node is looked up for this frame only
    // (one lookup, as each lookup may hand this thread a newer tree). A chain that became, or
    // stopped being, the master chain gets its panel set up again first.
    if (FirstMemberOf (FindOwnChain()) != firstMember)
        SetupPanel ({});
    // Fetched again because SetupPanel above may have looked the layout up too. The labels, clicks
    // and drags below must all use this one pointer, so that positions and ids come from the same
    // tree.
    const ChainLayout* chainNode = FindOwnChain();
    UpdateMemberLabels (chainNode);

    // The chain switch.
    const float on = storedParameters != nullptr && (*storedParameters)[0].Evaluate (hostApi->GetTime()) > 0.5f ? 1.0f
                                                                                                               : 0.0f;
    const Sprite switchSprite = panel.Sub (0.2f, 0.72f, 0.6f, 0.28f);
    // Shows the stored value snapped to 0 or 1, whereas the audio side follows the live one
    // through SwitchValue.
    DrawParameterButton (switchSprite, knobTextures[0], 0, on, ' ', mouse);
    hostApi->AddParameterSpot (0, 0, switchSprite);

    // The member rows: a click opens the module browser for the row's position; holding the
    // button on a row with a module drags that module.
    for (int i = 0; i < rows && i < kMaxRows; ++i)
    {
        const Sprite cell = MemberCell (panel, i);
        const int position = i + firstMember;
        hostApi->AddParameterSpot (0, position, cell);
        const bool hovered = mouse.IsOver (MemberHitArea (panel, i));
        // A vacant row passes this test as well, so a click there opens the browser for the free
        // position. An open picker blocks the rows, because the wheel lies over them.
        if (hovered && mouse.clicked > 0 && mouse.consumed == 0 && ! pickerOpen && ! noPanel[i])
        {
            hostApi->PostPatchCommand (0, 1, {});
            OpenModuleBrowser (*hostApi, loop, chainNode, position);
        }
        else if (hovered && mouse.buttonDown != 0 && mouse.dragEnded == 0 && ! pickerOpen && chainNode != nullptr
                 && position < chainNode->GetNumChildren() && chainNode->GetChild (position).moduleId != 0)
        {
            const int id = chainNode->GetChild (position).moduleId;
            const auto* record = hostApi->FindSlotRecord (id);
            // The layout may name a module that has no record, and such a row cannot be dragged.
            if (record != nullptr && ! record->loadName.empty())
            {
                Sprite dragged = MemberHitArea (panel, i);
                // Centres the dragged image on the pointer: with x 0.5, dragX 0.1 and a width of
                // 0.2 its left edge is at 0.5.
                dragged.x = (float) (mouse.x + mouse.dragX) - dragged.w * 0.5f;
                dragged.y = (float) (mouse.y + mouse.dragY) - dragged.h * 0.5f;
                dragged.texture = memberTextures[i];
                hostApi->SetDragState (id, dragged);
            }
        }
        if (! noPanel[i] && memberTextures[i] != nullptr)
            hostApi->DrawSprite (cell, memberTextures[i], 0.0f, hovered ? 1.0f : 0.0f);
    }

    // The colour picker: opened by a click in the panel's top-right corner, closed when the
    // pointer leaves the panel; while open the wheel sets the chain colour.
    if (! mouse.IsOver (panel))
    {
        // The return ends the whole method, so drawing that must happen without the pointer on the
        // panel has to come before this point.
        pickerOpen = false;
        return;
    }
    if (! pickerOpen && mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (panel.Sub (0.8f, 0.0f, 0.2f, 0.1f)))
    {
        pickerOpen = true;
        if (wheelTexture != nullptr)
        {
            wheelTexture->Clear();
            // Drawn once on opening; after that PickColourFromWheel redraws the wheel when a value
            // changes.
            wheelTexture->ColourWheel (hue, saturation, value);
        }
    }
    if (pickerOpen)
    {
        const Sprite wheel = WheelArea (panel);
        if (wheelTexture != nullptr)
            hostApi->DrawSprite (wheel, wheelTexture, 0.0f, 0.0f);
        // Runs on each frame the picker is open. Without a press it returns the colour of the
        // unchanged hue, saturation and value.
        colour = PickColourFromWheel (wheel, wheelTexture, mouse, hue, saturation, value);
        PanelLayout layout;
        hostApi->SetSlotColour (slot, GetPanelLayout (layout).colourWord);
    }
}

// Returns the parent of the module with this id, not the module's own node, searching depth first.
// The id of the starting node itself is not tested, so asking for the root's id gives null unless
// a descendant carries it too.
const ChainLayout* FindChainNode (const ChainLayout& node, int id) noexcept
{
    for (int i = 0; i < node.GetNumChildren(); ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId == id)
            return &node;
        if (const auto* found = FindChainNode (child, id))
            return found;
    }
    return nullptr;
}

std::string MemberKindLabel (const SlotRecord& record)
{
    static const std::pair<const char*, const char*> prefixes[] = {
        { "Cabinet:", "Cabinet" }, { "Reverb:", "Reverb" }, { "Nam:", "Neural Amp" },
        { "Backing:", "Backing Track" }, { "Lua:", "Lua" }, { "Tuning:", "Tuning" },
    };
    // The first matching prefix decides and case is ignored, so both "Nam:x" and "NAM:x" read
    // "Neural Amp". Names without a listed prefix are only shortened.
    for (const auto& [prefix, label] : prefixes)
        if (StartsWithIgnoringCase (record.loadName, prefix))
            return label;
    return ShortenModuleName (record.loadName);
}

// Treats the wheel as an outer ring for the hue and an inner disc for value and saturation. The
// three references are both input and result, and change only while the button is pressed over the
// wheel's square.
ColourRGBA PickColourFromWheel (const Sprite& wheel, Texture* wheelTexture, const MouseState& mouse, float& hue,
                                float& saturation, float& value)
{
    const auto position = mouse.RelativePosition (wheel, true);
    const float dx = position.x - 0.5f;
    const float dy = position.y - 0.5f;
    // Squared distance from the centre, so the limits below are squares: 0.125 is a radius of
    // about 0.354 and 0.09 is 0.3. A press between the two changes nothing, which keeps the ring
    // and the disc apart.
    const float d = dx * dx + dy * dy;
    const bool over = position.x >= 0.0f && position.x <= 1.0f && position.y >= 0.0f && position.y <= 1.0f;
    if (mouse.pressed != 0 && over)
    {
        bool changed = false;
        if (d > 0.125f)
        {
            // The angle is measured from the positive dy axis and scaled to -0.5 to 0.5: dx 0.4
            // with dy 0 gives 0.25.
            hue = (float) (std::atan2 (dx, dy) / juce::MathConstants<double>::pi * 0.5);
            changed = true;
        }
        else if (d < 0.09f)
        {
            // Maps -0.3 to 0.3 onto 0 to 1, so dx 0.15 gives 0.75. The radius limit keeps both
            // results in range without a clamp.
            value = (dx / 0.3f + 1.0f) * 0.5f;
            saturation = (dy / 0.3f + 1.0f) * 0.5f;
            changed = true;
        }
        if (changed && wheelTexture != nullptr)
        {
            wheelTexture->Clear();
            wheelTexture->ColourWheel (hue, saturation, value);
        }
    }
    return ColourFromHSV (hue, saturation - 0.25f, value, 1.0f);
}

namespace chain_module_detail
{
// Null until SetModuleBrowserMaker has run; until then OpenModuleBrowser opens nothing and returns
// false.
std::atomic<ModuleBrowserMaker> browserMaker { nullptr };
} // namespace chain_module_detail

void SetModuleBrowserMaker (ModuleBrowserMaker maker) noexcept
{
    // Installed once before any panel draws; relaxed is enough for a plain function pointer
    // that the GL thread reads after the UI has started.
    chain_module_detail::browserMaker.store (maker, std::memory_order_relaxed);
}

bool OpenModuleBrowser (ModuleAPI& api, RenderLoop& loop, const ChainLayout* chain, int position)
{
    // While a plug-in scan runs nothing opens; with nothing scanned yet a scan starts instead.
    int count = 0;
    if (api.GetPluginScanStatus (nullptr, &count))
        return false;
    if (count == 0)
    {
        // The request is not remembered: once the scan has found something, the user has to click
        // again.
        api.RefreshPluginCatalogue();
        return false;
    }
    const ModuleBrowserMaker maker = chain_module_detail::browserMaker.load (std::memory_order_relaxed);
    View* view = maker != nullptr ? maker (api, loop, chain, position) : nullptr;
    // Covers both a maker that is not installed and one that declined, so the loop is not handed a
    // null view.
    if (view == nullptr)
        return false;
    loop.OpenView (view);
    return true;
}
