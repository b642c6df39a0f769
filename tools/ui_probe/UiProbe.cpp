#include "tools/ui_probe/UiProbe.h"

#include "app/ModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterSpot.h"
#include "render/DrawList.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "ui/KeyCodes.h"
#include "ui/MainComponent.h"
#include "ui/RootFrame.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <utility>

namespace ui_probe_detail
{
using tonvexa::probe::ProbeEvent;
// How long --run waits for the controller's commands after a frame: 30 s in 2 ms ticks.
constexpr int kRunTickMs = 2;
// The sleeps alone add up to 15000 * 2 ms = 30 s; the time spent in the callbacks comes on top, so
// a run that never gets idle takes somewhat longer to fail.
constexpr int kRunTicks = 15000;
using tonvexa::probe::ProbeOptions;

// Six significant digits without trailing zeros hide float noise and keep the output stable to
// compare: 0.85f prints as 0.85 and 12.0 as 12. Large values change to exponent form, so 1234567
// prints as 1.23457e+06, which JSON accepts.
std::string Number (double value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.6g", value);
    return text;
}

std::string Quoted (const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text)
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                }
                else
                {
                    out += (char) c;
                }
        }
    }
    return out + "\"";
}

// Alpha comes first, in the same order as the packed value in ProbeBaseView, so opaque red is
// written as "ffff0000". The quotes are part of the result.
std::string Colour (ColourRGBA c)
{
    char text[16];
    std::snprintf (text, sizeof text, "\"%02x%02x%02x%02x\"", c.a, c.r, c.g, c.b);
    return text;
}

// The callback must return finished JSON, since nothing is escaped here: strings go through
// Quoted, structures through a function such as SpriteJson. An empty container gives [].
template <typename Items, typename Write>
std::string List (const Items& items, Write write)
{
    std::string out = "[";
    bool first = true;
    for (const auto& item : items)
    {
        out += first ? "" : ",";
        out += write (item);
        first = false;
    }
    return out + "]";
}

// The texts a texture's colour layer draws, in order.
std::vector<std::string> TextsOf (const Texture& texture)
{
    std::vector<std::string> texts;
    const auto& layer = texture.GetLayer (0);
    std::vector<tonvexa::test::DrawRecord> records;
    // The decoder answers with an error text, so a non-empty result means failure. Whatever was
    // decoded up to then is dropped and one marker text stands in for it, which lets the frame
    // still be written and shows the problem in its JSON.
    if (! tonvexa::test::DecodeDrawStream (layer.Data(), (size_t) layer.Length(), records).empty())
        return { "<undecodable draw list>" };
    for (const auto& record : records)
        for (const auto& argument : record.args)
            if (argument.type == tonvexa::test::DrawArg::Type::text)
                texts.push_back (argument.text);
    return texts;
}

std::string SpriteJson (const Sprite& s)
{
    std::string out = "{\"kind\":" + std::to_string ((int) s.kind);
    // The range test relies on the line kinds lying next to each other in the enum, from lineStrip
    // to lineStripDashed. A kind inserted between them is treated as a line here and in ViewDrawn.
    const bool lines = s.kind >= Sprite::lineStrip && s.kind <= Sprite::lineStripDashed;
    if (lines)
    {
        // Line sprites are described by their payload's point count and width instead of a box, so
        // a reader of the JSON must look at the kind before expecting x, y, w and h.
        const auto payload = s.Lines();
        out += ",\"points\":" + std::to_string (payload.count) + ",\"width\":" + Number (payload.width);
    }
    else
    {
        out += ",\"x\":" + Number (s.x) + ",\"y\":" + Number (s.y) + ",\"w\":" + Number (s.w) + ",\"h\":" + Number (s.h);
    }
    out += ",\"depth\":" + Number (s.depth) + ",\"colour\":" + Colour (s.colour);
    // Lines, lights and clips are written without a texture even if the pointer is set; ViewDrawn
    // leaves out the same kinds when it collects places, so a text that can be clicked also
    // appears in the JSON.
    if (! lines && s.kind != Sprite::light && s.kind != Sprite::clip && s.texture != nullptr)
    {
        out += ",\"texture\":" + std::to_string (s.texture->GetSerial());
        out += ",\"texts\":" + List (TextsOf (*s.texture), [] (const std::string& t) { return Quoted (t); });
    }
    return out + "}";
}

// Writes each view's part of the frame as it is drawn, and keeps the frame's texts and spots
// with their places for the clicks the next frame's events resolve.
class FrameWriter final : public RootFrameObserver
{
public:
    struct Place
    {
        float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
        std::string text; // a sprite's texts joined by spaces; empty for a spot
        int slot = 0, parameter = 0;
    };

    // Runs once for each view the root reports during a frame and appends to both lists, which
    // grow until Take empties them. The changed flag is only written out; an unchanged view still
    // adds its places, or its texts could not be clicked in the next frame.
    void ViewDrawn (View& view, int index, const std::vector<Sprite>& sprites, bool changed) override
    {
        // Drawn top first: the places of the topmost view come first.
        for (const auto& s : sprites)
        {
            const bool lines = s.kind >= Sprite::lineStrip && s.kind <= Sprite::lineStripDashed;
            if (lines || s.kind == Sprite::light || s.kind == Sprite::clip || s.texture == nullptr)
                continue;
            // A sprite's texts become one string, so a sprite drawing "Demo" and then "Piano" is
            // found by click-text Demo Piano, not by either word alone.
            juce::StringArray texts;
            for (const auto& text : TextsOf (*s.texture))
                texts.add (juce::String::fromUTF8 (text.c_str()));
            if (! texts.isEmpty())
                places.push_back ({ s.x, s.y, s.w, s.h, texts.joinIntoString (" ").trim().toStdString() });
        }
        for (const auto& spot : view.GetAPI().GetParameterSpots())
            places.push_back ({ spot.sprite.x, spot.sprite.y, spot.sprite.w, spot.sprite.h, {}, spot.slot, spot.parameter });
        std::string out = "{\"index\":" + std::to_string (index) + ",\"layer\":" + std::to_string (view.GetLayer())
                          + ",\"changed\":" + (changed ? "true" : "false");
        out += ",\"sprites\":" + List (sprites, SpriteJson);
        out += ",\"spots\":" + List (view.GetAPI().GetParameterSpots(), [] (const ParameterSpot& spot) {
                   return "{\"slot\":" + std::to_string (spot.slot) + ",\"parameter\":" + std::to_string (spot.parameter)
                          + ",\"setting\":" + std::to_string (spot.setting) + ",\"x\":" + Number (spot.sprite.x)
                          + ",\"y\":" + Number (spot.sprite.y) + ",\"w\":" + Number (spot.sprite.w)
                          + ",\"h\":" + Number (spot.sprite.h) + "}";
               });
        views.push_back (out + "}");
    }

    // Drawn top first; listed base first. The places stay until the next frame starts.
    std::string Take()
    {
        // Call this once per frame, after drawing: a second call would replace the kept places
        // with an empty list, and the next frame's clicks would find nothing. The clear after the
        // move is needed because a moved-from vector has no guaranteed content.
        lastPlaces = std::move (places);
        places.clear();
        std::string out = "[";
        for (auto it = views.rbegin(); it != views.rend(); ++it)
            out += (it == views.rbegin() ? "" : ",") + *it;
        views.clear();
        return out + "]";
    }

    // The centre of the first place of the last frame that `matches`, topmost view first.
    template <typename Matches>
    std::optional<std::pair<int, int>> Find (Matches matches) const
    {
        // The first match wins, so a text shown twice resolves to the topmost view and, within one
        // view, to the sprite listed first. The centre is cut to whole pixels: x 10 and w 25 give
        // 22.5, hence 22.
        for (const auto& place : lastPlaces)
            if (matches (place))
                return std::pair { (int) (place.x + 0.5f * place.w), (int) (place.y + 0.5f * place.h) };
        return std::nullopt;
    }

private:
    std::vector<std::string> views;
    std::vector<Place> places, lastPlaces;
};

// A plain base view under an overlay the probe shows: one rectangle in the theme's background.
class ProbeBaseView final : public View
{
public:
    // The offset belongs to the base class, so it is assigned in the body; a member of View cannot
    // be set in this initialiser list.
    ProbeBaseView (ModuleAPI& api, ColourRGBA background) : View (api, 0), colour (background) { slideOffset = 0.0f; }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        // Packs the colour as 0xAARRGGBB: a 255, r 16, g 32, b 48 gives 0xff102030. The casts come
        // before the shifts because an alpha of 128 or more shifted by 24 would not fit a signed
        // int.
        SetSpriteColour ((std::uint32_t) colour.a << 24 | (std::uint32_t) colour.r << 16 | (std::uint32_t) colour.g << 8
                         | colour.b);
        api->AddSprite (sprite);
        return true;
    }

private:
    ColourRGBA colour;
};

// Expects the words of a key event: "key", the key's name and optionally modifiers joined by plus
// signs. The name is tried as a named key, then as a single character, then as a decimal key code.
// The result is an error text, and on an error the key may be half filled, so the caller must not
// use it.
[[nodiscard]] std::string KeyOf (const std::vector<std::string>& words, Keys::KeyPress& key)
{
    if (words.size() < 2)
        return "key without a name";
    const auto name = juce::String (words[1]).toLowerCase();
    struct Named
    {
        const char* name;
        std::int32_t code;
    } named[] = {
        { "escape", ViewKeys::escape }, { "return", ViewKeys::returnKey }, { "backspace", ViewKeys::backspace },
        { "tab", ViewKeys::tab },       { "left", ViewKeys::left },        { "right", ViewKeys::right },
        { "up", ViewKeys::up },         { "down", ViewKeys::down },        { "pageup", ViewKeys::pageUp },
        { "pagedown", ViewKeys::pageDown }, { "home", ViewKeys::home },    { "end", ViewKeys::end },
        { "space", ' ' },
    };
    key = {};
    bool found = false;
    for (const auto& entry : named)
        if (name == entry.name)
        {
            key.keyCode = entry.code;
            // Codes below 128 double as the typed character, so space gets 32 for both; for higher
            // codes the character stays 0.
            key.character = entry.code < 128 ? (std::uint16_t) entry.code : 0;
            found = true;
        }
    // Takes the word as written, not the lower-case name, so "A" and "a" reach NormaliseKeyPress
    // as different characters. Since this comes before the numeric case, "5" is the character 5,
    // while "65" is key code 65 without a character.
    if (! found && words[1].size() == 1)
    {
        key = NormaliseKeyPress ((unsigned char) words[1][0], 0, (unsigned char) words[1][0]);
        found = true;
    }
    if (! found && name.containsOnly ("0123456789"))
    {
        key.keyCode = name.getIntValue();
        found = true;
    }
    if (! found)
        return "unknown key '" + words[1] + "'";
    if (words.size() > 2)
    {
        juce::StringArray modifiers;
        // Modifiers are added after the key is normalised, so "a ctrl+shift" is the key for a
        // plain "a" with both flags set. One unknown name fails the whole event.
        modifiers.addTokens (juce::String (words[2]).toLowerCase(), "+", "");
        for (const auto& modifier : modifiers)
        {
            if (modifier == "shift")
                key.modifiers |= juce::ModifierKeys::shiftModifier;
            else if (modifier == "ctrl")
                key.modifiers |= juce::ModifierKeys::ctrlModifier;
            else if (modifier == "alt")
                key.modifiers |= juce::ModifierKeys::altModifier;
            else
                return "unknown modifier '" + modifier.toStdString() + "'";
        }
    }
    return {};
}

// Applies one event to the root as the editor would; a click at a text or spot of the frame
// before adds where it clicked to `clicked`.
[[nodiscard]] std::string Apply (MainComponent& root, const ProbeEvent& event, const FrameWriter& before,
                                 std::vector<std::pair<int, int>>& clicked)
{
    // The event must have at least one word, since front() is read without a check; ParseScript
    // guarantees this by refusing lines without an event.
    const auto& w = event.words;
    if (w.front() == "click-text" || w.front() == "click-spot")
    {
        std::optional<std::pair<int, int>> at;
        std::string wanted;
        if (w.front() == "click-text")
        {
            juce::StringArray words;
            // The script parser split the text at blanks, so it is joined again with single
            // spaces; a run of several blanks in the script therefore counts as one. The
            // comparison needs the sprite's whole text but ignores case.
            for (size_t i = 1; i < w.size(); ++i)
                words.add (juce::String::fromUTF8 (w[i].c_str()));
            const auto text = words.joinIntoString (" ");
            wanted = "sprite with the text '" + text.toStdString() + "'";
            at = before.Find ([&text] (const FrameWriter::Place& place) {
                return ! place.text.empty() && juce::String::fromUTF8 (place.text.c_str()).equalsIgnoreCase (text);
            });
        }
        else
        {
            // A missing number becomes -1 and appears as such in the error text, while a word that
            // is not a number reads as 0.
            const int slot = w.size() > 1 ? juce::String (w[1]).getIntValue() : -1;
            const int parameter = w.size() > 2 ? juce::String (w[2]).getIntValue() : -1;
            wanted = "spot of slot " + std::to_string (slot) + " parameter " + std::to_string (parameter);
            at = before.Find ([slot, parameter] (const FrameWriter::Place& place) {
                return place.text.empty() && place.slot == slot && place.parameter == parameter;
            });
        }
        // A target that is not there stops the whole run through RunProbe, rather than letting the
        // script go on with a click that never happened.
        if (! at)
            return "no " + wanted + " in the frame before";
        clicked.push_back (*at);
        // The pointer is moved first because the button calls carry no position. These clicks
        // always use the left button.
        root.RecordPointerMove (at->first, at->second);
        root.RecordButtonDown (false);
        root.RecordButtonUp (false);
        return {};
    }
    // Missing numbers count as 0, so "move 5" goes to 5, 0. The pointer events cut fractions off,
    // 10.9 becoming 10, while the wheel keeps them.
    auto number = [&w] (size_t i) { return i < w.size() ? juce::String (w[i]).getFloatValue() : 0.0f; };
    // The button is named by the last word, as in "click 10 20 right" or "down right"; without it
    // the left button is meant.
    const bool right = w.size() > 1 && w.back() == "right";
    const auto& verb = w.front();
    if (verb == "move")
        root.RecordPointerMove ((int) number (1), (int) number (2));
    else if (verb == "down")
        root.RecordButtonDown (right);
    else if (verb == "up")
        root.RecordButtonUp (right);
    else if (verb == "drag")
        root.RecordDrag ((int) number (1), (int) number (2));
    else if (verb == "wheel")
        root.RecordWheel (number (1), number (2));
    else if (verb == "click")
    {
        root.RecordPointerMove ((int) number (1), (int) number (2));
        root.RecordButtonDown (right);
        root.RecordButtonUp (right);
    }
    else if (verb == "key")
    {
        Keys::KeyPress key;
        if (auto error = KeyOf (w, key); ! error.empty())
            return error;
        root.KeyPressed (key);
    }
    else
        return "unknown event '" + verb + "'";
    return {};
}
} // namespace ui_probe_detail

namespace tonvexa::probe
{
// Appends to the caller's list and keeps script order, which is the order in which events of one
// frame are applied. If a line is wrong, the events read before it stay in the list, so the list
// should be used only when the result is empty.
std::string ParseScript (const std::string& text, std::vector<ProbeEvent>& events)
{
    juce::StringArray lines;
    // Semicolons separate events like line ends, so a script fits on one line: "0 move 10 20; 1
    // click 30 40" gives two events. Each piece, blank ones included, advances the number used in
    // error texts, so that number is the line number only in a script without semicolons.
    lines.addTokens (juce::String (text), "\n;", "");
    int number = 0;
    for (const auto& raw : lines)
    {
        ++number;
        // The split has already happened, so a comment ends at a semicolon too: in "# first; 1 up"
        // the second piece is still read as an event.
        const auto line = raw.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;
        juce::StringArray words;
        words.addTokens (line, " \t", "");
        words.removeEmptyStrings();
        // Only digits are accepted, which rules out negative frames. A frame at or beyond the
        // frame count passes here, but RunProbe never reaches it and the event has no effect.
        if (words.size() < 2 || ! words[0].containsOnly ("0123456789"))
            return "script line " + std::to_string (number) + ": expected '<frame> <event>', got '" + line.toStdString() + "'";
        ProbeEvent event;
        event.frame = words[0].getIntValue();
        for (int i = 1; i < words.size(); ++i)
            event.words.push_back (words[i].toStdString());
        events.push_back (std::move (event));
    }
    return {};
}

// Returns an empty string on success. After an error in a later frame the lines of the frames
// before it have already been written, so a caller must check the result and not just look for
// output.
std::string RunProbe (const ProbeOptions& options, std::ostream& json)
{
    using namespace ui_probe_detail;
    // Zero frames are let through: the patch and the view are still set up, which can fail, but no
    // line is written.
    if (options.width < 1 || options.height < 1 || options.frames < 0)
        return "size and frame count must be positive";
    tonvexa::test::ControllerStandIn standIn (options.plugin ? (int) juce::AudioProcessor::wrapperType_VST3
                                                             : (int) juce::AudioProcessor::wrapperType_Standalone);
    standIn.SetDisplay (options.width, options.height, options.dpi, options.framesPerSecond);
    MainComponent root (standIn.Controller(), nullptr);
    // The program's module factory makes the patch's modules; it is the process's, so it is put
    // back when the frames are done.
    struct FactoryScope
    {
        // Stays false when no patch is asked for, so that a run without one leaves the process's
        // factory alone. Being a local object, the scope also clears the factory on every early
        // return below.
        bool set = false;
        ~FactoryScope()
        {
            if (set)
                ProcessorSlot::SetFactory ({});
        }
    } factory;
    (void) standIn.TakeLogLines(); // the controller's start; each frame lists its own lines
    // The patch's log lines are the first frame's.
    if (! options.patch.empty())
    {
        // A relative path is resolved against the working directory; an absolute one is used as it
        // is.
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (options.patch.c_str())));
        if (! file.existsAsFile())
            return "no patch file " + file.getFullPathName().toStdString();
        // Must come before LoadPatch, which needs the factory to make the patch's modules. The
        // flag follows at once so that a failed load still resets it.
        ProcessorSlot::SetFactory (&CreateVST);
        factory.set = true;
        // As the program starts: its audio prepared (module panels show once their module is
        // prepared), the catalogue the browser lists built.
        standIn.Controller().PrepareToPlay (44100.0, 256);
        standIn.Controller().RefreshPluginCatalogue();
        std::string message;
        if (! standIn.Controller().LoadPatch (file.getFullPathName().toStdString(), message))
            return "the patch did not load: " + message;
    }

    if (! options.view.empty())
    {
        const ProbeView* found = nullptr;
        for (const auto& view : ProbeViews())
            if (view.name == options.view)
                found = &view;
        if (found == nullptr)
            return "unknown view '" + options.view + "'";
        View* view = found->make (root, standIn.Api(), options);
        if (view == nullptr)
            return "the view '" + options.view + "' is not made by this build";
        // A view on layer 1 is an overlay and needs something beneath it, so the plain base is
        // opened first. Views on other layers are opened alone.
        if (view->GetLayer() == 1)
            root.OpenView (new ProbeBaseView (standIn.Api(), root.GetThemeColour (0)));
        root.OpenView (view);
        root.ApplyViewChanges();
    }

    FrameWriter writer;
    for (int frame = 0; frame < options.frames; ++frame)
    {
        // Events are applied before the frame is drawn, so each frame shows their effect. The
        // writer still holds the places of the frame before, which is why click-text and
        // click-spot cannot succeed in frame 0 and need a frame drawn earlier.
        std::vector<std::pair<int, int>> clicked;
        for (const auto& event : options.events)
            if (event.frame == frame)
                if (auto error = Apply (root, event, writer, clicked); ! error.empty())
                    return "frame " + std::to_string (frame) + ": " + error;
        RunRootFrame (root, options.width, options.height, false, &writer);
        root.IncrementFrameCounter();
        // Requests the frame handed to the background job are part of its outcome.
        if (! root.GetBackgroundJob().WaitUntilIdle (30000))
            return "frame " + std::to_string (frame) + ": the background job did not finish";

        if (options.run)
        {
            // The program's timer: the queued commands run, then replaced layouts are swept, until
            // nothing waits (a load runs on its own thread), so the next frame shows its outcome
            // however slowly the machine runs.
            bool idle = false;
            // At least one tick runs even if nothing is waiting. Idleness is asked after the
            // callback and the sweep, so work they start keeps the loop going, and the player is
            // fetched anew on each tick because there may be none.
            for (int tick = 0; tick < kRunTicks && ! idle; ++tick)
            {
                standIn.Controller().timerCallback();
                if (auto* player = standIn.Controller().GetPlayer())
                    player->CollectGarbage();
                idle = standIn.Controller().IsIdle();
                if (! idle)
                    std::this_thread::sleep_for (std::chrono::milliseconds (kRunTickMs));
            }
            if (! idle)
                return "frame " + std::to_string (frame) + ": the controller's commands did not finish";
        }

        // The line is collected first and written in one go at the end, so a frame that fails
        // leaves no partial JSON behind.
        std::ostringstream line;
        // Take also makes this frame's places the ones the next frame's clicks search, so it must
        // run for each frame even if the views were not wanted.
        line << "{\"frame\":" << frame << ",\"views\":" << writer.Take();
        line << ",\"clicked\":" << List (clicked, [] (const std::pair<int, int>& at) {
            return "{\"x\":" + std::to_string (at.first) + ",\"y\":" + std::to_string (at.second) + "}";
        });
        // With the run option the timer callback has already carried out the queued commands, so
        // the list is written empty and the download count as 0. Without it the commands are taken
        // from the queue and listed, not executed.
        line << ",\"commands\":" << List (options.run ? std::vector<std::string>() : standIn.TakeCommands(), Quoted);
        line << ",\"downloads\":" << (options.run ? 0 : standIn.TakeDownloadCount());
        std::string settings = "{";
        // The opening brace makes the size 1, so a larger size means an entry is already there and
        // a comma is due. Settings are written in full on each line, so a reader must compare two
        // lines to see what a frame changed.
        for (const auto& [key, value] : standIn.Settings())
            settings += (settings.size() > 1 ? "," : "") + Quoted (key) + ":" + Quoted (value);
        line << ",\"settings\":" << settings << "}";
        line << ",\"log\":" << List (standIn.TakeLogLines(), Quoted);
        line << ",\"opened\":" << List (standIn.TakeOpenedAddresses(), Quoted);
        line << "}\n";
        json << line.str();
    }
    return {};
}
} // namespace tonvexa::probe
