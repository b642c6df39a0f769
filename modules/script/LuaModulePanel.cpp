// The panel side of the Lua module: set-up, the per-frame replay of the script's records,
// knobs and selectors the script declares, the status line, the file watch, the browser
// command and the module's own buttons. [gl]

#include "modules/script/LuaModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "framework/SystemShell.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace lua_module_panel_detail
{
// The parent of the node with this id, or none.
const ChainLayout* FindParent (const ChainLayout& node, int id)
{
    // Depth-first search: a child is compared first, then its own subtree is searched before the
    // next sibling. The starting node's own id is not tested, so asking for the root's id gives
    // none.
    for (const auto& child : node.children)
    {
        if (child->moduleId == id)
            return &node;
        if (const auto* found = FindParent (*child, id))
            return found;
    }
    return nullptr;
}

// The error with Lua's chunk position mapped to the script's own line.
std::string MapErrorLine (const std::string& error, int preludeLines)
{
    static const std::string label = "line\"]:";
    const auto at = error.find (label);
    if (at == std::string::npos)
        return error;
    const auto rest = error.substr (at + label.size());
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit ((unsigned char) rest[digits]))
        ++digits;
    const long line = digits > 0 ? std::strtol (rest.substr (0, digits).c_str(), nullptr, 10) : 0;
    if (line < 1)
        return error;
    return "Error: Lua line " + std::to_string (line - preludeLines) + rest.substr (digits);
}
} // namespace lua_module_panel_detail

using namespace lua_module_panel_detail;

// Stays null until the UI installs one, so Render tests it before calling.
LuaModule::BrowserOpener LuaModule::browserOpener = nullptr;
LuaModule::FileOpener LuaModule::fileOpener = [] (const std::string& path) {
    // The file goes to the desktop's opener as one argument; no shell reads it.
    juce::ChildProcess process;
    // The zero stream flags ask for none of the child's output, and nothing here waits for the
    // opener to finish, so the GL thread goes on drawing.
    process.start (juce::StringArray { "xdg-open", juce::String (path) }, 0);
};

LuaModule::CustomSelector::CustomSelector (LuaModule& module, int index, std::vector<std::string> list)
    : owner (module), parameter (index), options (std::move (list))
{
    configuredRows = rows = 3;
}

std::string LuaModule::CustomSelector::GetItemText (int index)
{
    // An index outside the list gives "?" instead of reading past the options.
    return index >= 0 && index < (int) options.size() ? options[(std::size_t) index] : "?";
}

void LuaModule::CustomSelector::Set (int index)
{
    // With fewer than two options the division by count - 1 has no meaning, so nothing is stored.
    // Otherwise index 3 of 5 options is stored as 3 / 4 = 0.75, and an index out of range is
    // clamped to the nearest end first.
    if (owner.storedParameters == nullptr || options.size() < 2)
        return;
    (*owner.storedParameters)[parameter].StoreValue ((float) std::clamp (index, 0, (int) options.size() - 1)
                                                     / (float) (options.size() - 1));
}

int LuaModule::CustomSelector::Get()
{
    if (owner.storedParameters == nullptr || options.size() < 2)
        return 0;
    // The parameter is evaluated at the host's current time, so the shown choice follows the
    // parameter and not a copy kept here.
    const float v = (*owner.storedParameters)[parameter].Evaluate (owner.hostApi->GetTime());
    // Inverse of Set: 0.75 with 5 options gives 3. Rounding keeps a fraction such as 1/3, which a
    // float holds inexactly, from falling to the index below, and the clamp covers values outside
    // 0 to 1.
    return std::clamp ((int) std::lround (v * (float) (options.size() - 1)), 0, (int) options.size() - 1);
}

void LuaModule::SetupPanel (const std::string& newCaption)
{
    WebSocketModule::SetupPanel (newCaption);
    if (maximiseButton == nullptr || codeButton == nullptr)
        return;
    maximiseButton->Clear();
    codeButton->Clear();
    const auto& style = GetStyle();
    // With an app the same texture carries the "Show App" caption, and the code button stays blank
    // because Render returns before drawing it.
    if (HasApp())
    {
        maximiseButton->TextButton ("Show App", false, style, 1, 0);
        return;
    }
    // The first two strokes meet at 0.1, 0.1 and the last two at 0.9, 0.9, which makes two
    // opposite corner brackets.
    maximiseButton->DrawLine (0.1f, 0.4f, 0.1f, 0.1f, 0.1f, 0.5f);
    maximiseButton->DrawLine (0.1f, 0.1f, 0.4f, 0.1f, 0.1f, 0.5f);
    maximiseButton->DrawLine (0.6f, 0.9f, 0.9f, 0.9f, 0.1f, 0.5f);
    maximiseButton->DrawLine (0.9f, 0.9f, 0.9f, 0.6f, 0.1f, 0.5f);
    codeButton->Text ("Code", { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 1);
}

void LuaModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // The selector and name arrays hold 20 entries, so any other index is left to the base class.
    if (index < 0 || index >= 20)
    {
        WebSocketModule::DrawKnob (index, texture, hovered);
        return;
    }
    // The selector shows its choice from this same parameter, so it is invalidated along with the
    // knob.
    if (selectors[index] != nullptr)
        selectors[index]->Invalidate();
    DrawKnobValue (index, texture, hovered, parameterNames[index], 0);
}

PanelLayout& LuaModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = HasApp() ? 2.0f : 4.0f;
    out.colourWord = 0xFF000000u; // kind byte 255
    return out;
}

std::string LuaModule::TakeLastCommand()
{
    std::string last;
    CommandText command;
    // Empties the ring and keeps just the newest text; earlier commands are dropped unseen.
    while (commandQueue->TryPop (command))
        last = command.text;
    return last;
}

std::string LuaModule::StatusText()
{
    ClientText message;
    // Messages are drained even while an error is shown, so the four-slot ring does not stay full.
    // The last text is kept in shownMessage and is shown again on frames that bring no new one.
    while (lastMessages.TryPop (message))
        shownMessage.assign (message.bytes, message.length);
    const auto& error = ErrorText();
    if (! error.empty())
        return MapErrorLine (error, LuaSandbox::PreludeLines());
    return shownMessage;
}

void LuaModule::RequestRender (float width, float x, float y, int clicks) noexcept
{
    windowWidth.store (width);
    mouseX.store (x);
    mouseY.store (y);
    mouseClick.store (clicks);
    // Stored last and with release order, so a thread that sees the flag with an acquire read also
    // sees the four values above.
    renderRequest.store (true, std::memory_order_release);
}

void LuaModule::DrawRecord (const Sprite& panel, const LuaSprite& r, const MouseState& mouse)
{
    const int t = r.texture;
    // For records 1 to 19, -2 marks a selector and -1 a knob; the number is then a parameter index
    // and no script texture is looked up.
    if (t >= 1 && t < 20 && textureShaderNumbers[t] == -2)
    {
        if (selectors[t] != nullptr)
            selectors[t]->Draw (*hostApi, panel.Sub (r.xx, r.yy, r.ww, r.hh), knobTextures[t], mouse, GetStyle());
        return;
    }
    if (t >= 1 && t < 20 && textureShaderNumbers[t] == -1)
    {
        DrawParameterSprite (panel, mouse, t, r.xx, r.yy, r.ww, r.hh, 1.0f);
        return;
    }
    auto* texture = GetScriptTexture (t);
    // Skips a sprite that lies wholly outside the panel. The test is written as a negation so that
    // a NaN coordinate, which fails every comparison, is skipped too.
    if (texture == nullptr || ! (r.xx < 1.0f && r.xx + r.ww >= 0.0f && r.yy < 1.0f && r.yy + r.hh >= 0.0f))
        return;
    Sprite sprite = panel.Sub (r.xx, r.yy, r.ww, r.hh);
    // A positive aspect is used as it is and a negative one as its reciprocal: 2 gives 2.0, -2
    // gives 0.5. Zero leaves the rectangle as the record set it.
    if (r.aspect > 0)
        sprite = sprite.FitAspect ((float) r.aspect);
    else if (r.aspect < 0)
        sprite = sprite.FitAspect (1.0f / (float) -r.aspect);
    // The shader-visual renderer reads the voice as the sprite's colour bytes and the meter as
    // its depth; other textures are drawn plain.
    std::uint32_t previous = 0;
    hostApi->GetColour (&previous);
    std::uint32_t argb = previous;
    float depth = 0.0f;
    if (shadedTexture[t])
    {
        depth = (float) r.meter;
        // 255 picks the loudest voice and 0 to 7 one of the eight string voices; another value
        // leaves the colour word at 0.
        const DedoridFrame::Voice* voice = r.shaderString == 255 ? &loudestVoice
                                           : r.shaderString < 8   ? &stringVoices[r.shaderString]
                                                                  : nullptr;
        argb = 0;
        if (voice != nullptr)
        {
            // Clamping keeps each value inside its own byte. Brightness 0.5, age 300, pitch 60 and
            // pressure 0.3 give 100, 44, 60 and 1, packed as 0x642C3C01.
            auto byte = [] (float v) { return (std::uint32_t) std::clamp ((int) v, 0, 255); };
            argb = byte (voice->brightness.Current() * 200.0f) << 24 | byte ((float) (voice->age & 0xFF)) << 16
                   | byte (voice->pitch.Current()) << 8 | byte (std::max (voice->pressure.Current(), 1.0f));
        }
    }
    hostApi->SetColour (argb);
    hostApi->DrawSprite (sprite, texture, 0.0f, depth);
    // Puts back the colour found on entry; otherwise the packed voice bytes would tint the sprites
    // drawn next.
    hostApi->SetColour (previous);
}

void LuaModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    ++frameCounter;
    // Width as a multiple of the height, so 800 by 200 gives 4; a height near zero gives 0 instead
    // of a huge ratio.
    const float width = std::abs (panel.h) < 0.001f ? 0.0f : panel.w / panel.h;

    // File watch: a changed script reloads the patch.
    if (frameCounter - lastCheck > ScriptLimits::kFileWatchFrames)
    {
        lastCheck = frameCounter;
        if (! watchedFile.empty())
        {
            const auto time = juce::File (juce::String (watchedFile)).getLastModificationTime().toMilliseconds();
            if (time > watchedTime)
            {
                // Remembered before the command is posted, so one change asks for one reload and
                // not one at each later check.
                watchedTime = time;
                hostApi->PostPatchCommand (0, 3, "RELOAD");
            }
        }
    }

    // Commands: the last one opens the module browser for this module's chain.
    if (! TakeLastCommand().empty() && browserOpener != nullptr)
        if (const auto* chain = hostApi->GetChainLayout())
            if (auto* record = hostApi->GetSlotRecord (OwnSlot()))
                if (const auto* parent = FindParent (*chain, record->moduleId.load()))
                    browserOpener (*hostApi, loop, parent);

    // Status line.
    const auto status = StatusText();
    // The texture is redrawn only when the text differs from what it already holds; drawing the
    // sprite below is done each frame.
    if (statusTexture != nullptr && status != drawnStatus)
    {
        drawnStatus = status;
        statusTexture->Clear();
        statusTexture->GetLayer (0).SetColour (GreyColour (GetStyle().foregroundGrey));
        statusTexture->GetLayer (0).Text (status.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 3, 1);
    }
    if (statusTexture != nullptr && ! status.empty())
        hostApi->DrawSprite (panel.Sub (0.0f, 0.9f, 1.0f, 0.1f), statusTexture, 0.0f, 0.0f);

    // In app mode the frame ends here: no records are replayed and no script Render is requested.
    if (HasApp())
    {
        const Sprite button = panel.Sub (0.0f, 0.11f, 1.0f, 0.11f);
        const bool over = mouse.IsOver (button);
        hostApi->DrawSprite (button, maximiseButton, 0.0f, over ? 1.0f : 0.0f);
        if (over && mouse.clicked > 0 && ! mouse.consumed)
            fileOpener (GetAppPath());
        return;
    }
    // The status line above has already shown the error; a stopped script gets no replay, buttons
    // or further Render request.
    if (HasFailed())
        return;

    // Mouse position as a fraction of the panel, with the drag distance added while the button is
    // held. For a panel at x 100 and 400 wide, mouse 300 gives 0.5, and a held drag of 40 gives
    // 0.6.
    const float mx = panel.w != 0.0f ? ((float) mouse.x + (mouse.buttonDown ? (float) mouse.dragX : 0.0f) - panel.x) / panel.w : 0.0f;
    const float my = panel.h != 0.0f ? ((float) mouse.y + (mouse.buttonDown ? (float) mouse.dragY : 0.0f) - panel.y) / panel.h : 0.0f;
    // Age 100 gives 0.5. Pressure has the same floor of 1 as in DrawRecord.
    shaderInput[0] = (float) loudestVoice.age / 200.0f;
    shaderInput[1] = loudestVoice.pitch.Current();
    shaderInput[2] = std::max (loudestVoice.pressure.Current(), 1.0f);
    shaderInput[3] = loudestVoice.brightness.Current();

    Sprite clip = panel;
    clip.kind = Sprite::clip;
    hostApi->AddSprite (clip);
    LuaSprite record;
    // The loop does its work in the condition: it discards the oldest records until fewer than the
    // limit remain, which bounds the replay after a backlog.
    while (spriteQueue->GetNumReady() >= ScriptLimits::kQueuedSpriteDrawLimit && spriteQueue->TryPop (record))
    {
    }
    // Record times are compared with the low eight bits of the block counter, so block 300 counts
    // as 44.
    const auto now = (std::uint8_t) (BlockCounter() & 0xFF);
    while (spriteQueue->TryPop (record))
    {
        if (record.time == now)
            break; // queued in this very block: the frame ends here
        if (record.kind == 1)
            DrawRecord (panel, record, mouse);
        else
            ReplayRecord (record, true);
    }

    // Button size is a twentieth of the panel height. With a panel 400 by 200 it is 10, so both
    // buttons are placed at x 0.975 and the code button at y 0.05, just below the other. The
    // floors of 1 avoid dividing by zero.
    const float side = panel.h * 0.05f;
    const Sprite maximise = Sprite::At (panel, 1.0f - side / std::max (panel.w, 1.0f), 0.0f, -side, -side);
    const Sprite code = Sprite::At (panel, 1.0f - side / std::max (panel.w, 1.0f), side / std::max (panel.h, 1.0f), -side, -side);
    const bool overMaximise = mouse.IsOver (maximise);
    const bool overCode = mouse.IsOver (code);
    hostApi->DrawSprite (maximise, maximiseButton, 0.0f, overMaximise ? 1.0f : 0.0f);
    hostApi->DrawSprite (code, codeButton, 0.0f, overCode ? 1.0f : 0.0f);
    if (mouse.clicked > 0 && ! mouse.consumed)
    {
        if (overMaximise)
        {
            // A toggle: any slot that is maximised, this one or another, is first reset to 0, and
            // the next click maximises this module.
            if (auto* patch = hostApi->GetPatchInfo())
                patch->maximizedSlot = patch->maximizedSlot != 0 ? 0 : OwnSlot();
            loop.CloseAllViews();
        }
        else if (overCode)
        {
            // An archive is revealed instead of opened, since it is not itself a script text.
            if (juce::File (juce::String (scriptPath)).hasFileExtension ("zip"))
                SystemShell::Get().revealFile (juce::File (juce::String (scriptPath)));
            else
                fileOpener (scriptPath);
        }
    }
    // Replaces the panel-sized clip set before the replay, which would otherwise still cut
    // whatever is drawn after this module.
    clip.w = clip.h = 1000000.0f;
    hostApi->AddSprite (clip);
    // Asked for after the replay has ended, so the records this call produces are drawn in a later
    // frame.
    RequestRender (width, mx, my, mouse.clicked);
}
