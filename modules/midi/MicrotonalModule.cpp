/*
 * Retunes the notes of each incoming frame through a key table built from a scale and a keyboard
 * mapping. Loading, from a tuning file or from saved patch lines, works on local copies, builds a
 * table and publishes it whole. Process reads the current tables between Enter and Leave, keeps
 * its own output frame from block to block and ties each output voice to an input voice through
 * voiceMap. Saving and drawing take a shared reference to the same published tables.
 */
#include "modules/midi/MicrotonalModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/RefusalReport.h"
#include "modules/midi/OutputVoices.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// Halves go up for both signs: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
float RoundHalfUp (float x) noexcept
{
    return std::floor (x + 0.5f);
}

// A dot before the last slash belongs to a folder, so "set.1/tune" has no extension; "tune.scl"
// gives ".SCL", dot included.
std::string UpperExtension (const std::string& path)
{
    const size_t slash = path.find_last_of ("/\\");
    const size_t dot = path.find_last_of ('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr (dot);
    for (char& c : ext)
        c = (char) std::toupper ((unsigned char) c);
    return ext;
}

// The only value of a settings child as text; empty when it has not exactly one.
std::string ValueText (const PatchNode& child)
{
    return child.ChildCount() == 1 ? child.Child (0)->name : std::string();
}
} // namespace

// Equal temperament is published at once, so Process and DrawTuning have a table before any file
// is loaded. The active flag stays false until TakeResource or Load succeeds.
MicrotonalModule::MicrotonalModule (ModuleAPI& api) : DedoridModule (api, 3)
{
    output.Clear();
    scale = scala::EqualTemperament12();
    mapping = scala::DefaultMapping();
    Publish (scale, mapping);
    for (auto*& t : labelTextures)
        t = api.NewTexture (1);
    tickTexture = api.NewTexture (1);
}

// The table is built in a fresh object and handed over only when BuildTable succeeds, so a failure
// leaves the published one in place. Scale and mapping are copied in beside it, which lets callers
// move from their own objects afterwards.
bool MicrotonalModule::Publish (const scala::Scale& s, const scala::KeyboardMapping& m, std::string* error)
{
    auto made = std::make_shared<Tables>();
    std::string cause;
    if (! scala::BuildTable (s, m, made->table, cause))
    {
        if (error != nullptr)
            *error = std::move (cause);
        return false;
    }
    made->scale = s;
    made->mapping = m;
    tables.Publish (std::move (made));
    return true;
}

// Key k is read at index k + 256: key 60 at 316. Keys below -255 share index 0 and keys above 255
// share index 511. The entry is a factor on kNoteZeroHz; the product in Hz becomes a fractional
// note number.
float MicrotonalModule::TunedPitch (const scala::Table& table, int key) noexcept
{
    const int index = key < -255 ? 0 : std::min (key, 255) + 256;
    return HzToMidi ((float) table[(size_t) index] * (float) scala::kNoteZeroHz);
}

// Works from the voice's note, not its current pitch, so a moving pitch alone does not restart a
// voice in Process. Anything tuned below 1.5 gives 1, which StartVoice refuses.
int MicrotonalModule::RetunedNote (const scala::Table& table, const DedoridFrame::Voice& voice) noexcept
{
    const float t = TunedPitch (table, (int) RoundHalfUp ((float) voice.note));
    if (t < 1.0f)
        return 1;
    if (t > 127.0f)
        return 127;
    return (int) RoundHalfUp (t);
}

float MicrotonalModule::RetunedPitch (const scala::Table& table, const DedoridFrame::Voice& voice) noexcept
{
    const float p = voice.pitch.Current();
    // The nearest key is used, so 60.4 reads key 60 and 60.5 reads key 61. The clamp must precede
    // the conversion, because a float outside int's range has no defined int value; a non-finite
    // pitch reads key 0.
    const int key = std::isfinite (p) ? (int) std::clamp (RoundHalfUp (p), -1000.0f, 1000.0f) : 0;
    return std::clamp (TunedPitch (table, key), 1.0f, 127.0f);
}

void MicrotonalModule::PushVoice (const scala::Table& table, DedoridFrame::Voice& out, const DedoridFrame::Voice& in) noexcept
{
    out.PushValues (in.inputPitch, RetunedPitch (table, in), std::max (in.pressure.Current(), 1.0f),
                    in.brightness.Current());
    out.SetHarmonics (in.harmonics);
}

void MicrotonalModule::StartVoice (const scala::Table& table, const DedoridFrame::Voice& v, float pressure,
                                   float) noexcept
{
    const int n = RetunedNote (table, v);
    const int id = TakeNoteId();
    // The pressure test is written as a negated comparison so that a NaN fails it too.
    // voiceMap.Set stands last because it changes the map: placed earlier, a voice refused by a
    // later test would leave an entry behind. The id is already taken, so a refusal uses one up.
    if (n < 2 || n > 127 || ! (pressure > 0.0f) || pressure > 10000.0f || v.string < -1 || v.string > 5
        || output.voiceCount > 7 || ! voiceMap.Set (id, v.nid))
        return;
    auto& made = output.voices[output.voiceCount++];
    made.Start (id, n, (float) n, pressure, 0.5f, v.legato, v.string);
    made.age -= 1;
    PushVoice (table, made, v);
}

DedoridFrame* MicrotonalModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& input = *incoming;
    HandOverReader& reader = tables.Reader();
    // Each return from here on needs its Leave, and `table` refers into the published object, so
    // it may be used only before that.
    reader.Enter();
    const Tables* current = tables.Read();
    if (current == nullptr)
    {
        reader.Leave();
        return incoming;
    }
    const scala::Table& table = current->table;

    BeginOutputFrame (output, input);

    // Ids are collected first and removed after the loop, because removal changes the voice array
    // being walked.
    int removeIds[DedoridFrame::kMaxVoices];
    int restartIds[DedoridFrame::kMaxVoices];
    int removeCount = 0, restartCount = 0;
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& out = output.voices[i];
        const std::int32_t* inputId = voiceMap.Find (out.nid);
        const auto* in = inputId != nullptr ? input.FindVoice (*inputId) : nullptr;
        if (in == nullptr)
            removeIds[removeCount++] = out.nid;
        else if (RetunedNote (table, *in) == out.note)
            PushVoice (table, out, *in);
        else
        {
            // The retuned number changed, for example when a new tuning moves a key from 60.4
            // (note 60) to 60.6 (note 61). The input id is copied now because inputId points into
            // voiceMap, which the removal below also works on.
            removeIds[removeCount++] = out.nid;
            restartIds[restartCount++] = *inputId;
        }
    }
    // Removal comes before the starts so that its places are free again: with eight voices
    // sounding, StartVoice would refuse the restart.
    RemoveOutputVoices (output, removeIds, removeCount, &voiceMap);
    for (int r = 0; r < restartCount && output.voiceCount <= 7; ++r)
        if (const auto* in = input.FindVoice (restartIds[r]))
            StartVoice (table, *in, std::max (in->pressure.Current(), 1.0f), input.blockMs);
    const int inCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    // New notes start with their strike, whereas the restarts above take the current pressure, at
    // least 1.
    for (int i = 0; i < inCount && output.voiceCount <= 7; ++i)
        if (input.voices[i].age == 1)
            StartVoice (table, input.voices[i], input.voices[i].strike, input.blockMs);
    reader.Leave();
    return &output;
}

std::string MicrotonalModule::TakeResource (const std::string& path)
{
    const std::string ext = UpperExtension (path);
    auto refuse = [this, &path] (const std::string& cause, const char* answer) {
        ReportRefusal (*hostApi, "Tuning file " + path + ": " + cause);
        return std::string (answer);
    };
    if (ext != ".SCL" && ext != ".KBM")
        return refuse ("not a .scl or .kbm file", "Wrong file format");
    std::string text, error;
    // The path is tested as absolute before a juce::File is made from it, since juce::File expects
    // a full path; a relative path therefore gets the second cause.
    if (! scala::ReadTextFile (path, text))
        return refuse (juce::File::isAbsolutePath (juce::String::fromUTF8 (path.c_str()))
                               && ! juce::File (juce::String::fromUTF8 (path.c_str())).existsAsFile()
                           ? "not found"
                           : "cannot be read, or is larger than 1 MB",
                       "Error loading tuning file");
    // The parsed file joins the module only once its table is built and published: a refused
    // file leaves the scale and mapping as they were.
    scala::Scale nextScale = scale;
    // A file replaces one half only: a .scl is combined with the mapping in use, a .kbm with the
    // scale in use.
    scala::KeyboardMapping nextMapping = mapping;
    const bool parsed = ext == ".SCL" ? scala::ParseScale (text, nextScale, error)
                                      : scala::ParseMapping (text, nextMapping, error);
    if (! parsed || ! Publish (nextScale, nextMapping, &error))
        return refuse (error.empty() ? std::string ("not a tuning") : error, "Error loading tuning file");
    scale = std::move (nextScale);
    mapping = std::move (nextMapping);
    // Set after the publication and with release order, so a thread that sees IsActive() true can
    // also see the loaded tables.
    active.store (true, std::memory_order_release);
    return {};
}

bool MicrotonalModule::Save (ByteBuffer& out)
{
    const auto current = tables.Share();
    const scala::Scale& s = current != nullptr ? current->scale : scale;
    const scala::KeyboardMapping& m = current != nullptr ? current->mapping : mapping;
    // Every tone, negative ones included: restoring builds the scale by order.
    for (size_t i = 0; i < s.tones.size(); ++i)
        out.AppendKeyFloat (("cents " + std::to_string (i + 1) + " : ").c_str(), s.tones[i].cents, true);
    out.AppendKeyInt ("key count : ", m.count, true);
    out.AppendKeyInt ("first key : ", m.firstKey, true);
    out.AppendKeyInt ("last key : ", m.lastKey, true);
    out.AppendKeyInt ("middle key : ", m.middleKey, true);
    out.AppendKeyInt ("tuning constant : ", m.tuningConstantKey, true);
    out.AppendKeyFloat ("tuning freq : ", m.tuningFrequency, true);
    out.AppendKeyInt ("degrees : ", m.octaveDegrees, true);
    for (size_t j = 0; j < m.keys.size(); ++j)
    {
        const std::string key = "key " + std::to_string (j) + " : ";
        // A negative degree marks a key without a tone; Load turns the "_" back into -1.
        if (m.keys[j] < 0)
            out.AppendKeyString (key.c_str(), "_", true);
        else
            out.AppendKeyInt (key.c_str(), m.keys[j], true);
    }
    return true;
}

bool MicrotonalModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    const PatchNode& node = *data.settings;
    if (const PatchNode* file = node.FindChild ("file"))
    {
        std::string path = ValueText (*file);
        stripQuotes (path);
        return TakeResource (path).empty();
    }

    scala::Scale s;
    // Tones are taken in the order of the children; the number in the name is not read.
    for (const auto& child : node.children)
        if (child->name.rfind ("cents ", 0) == 0 && child->ChildCount() == 1)
        {
            if (s.tones.size() >= (size_t) scala::kMaxCount)
                return false;
            const double cents = child->Child (0)->FloatValue();
            // The second value is linear in cents: 1200 gives 2.0 and 600 gives 1.5, unlike the
            // frequency ratio, about 1.414 for 600.
            s.tones.push_back (scala::Tone { cents, 1.0 + cents / 1200.0 });
        }
    scala::KeyboardMapping m;
    m.count = node.GetIntOrDefault ("key count", 0);
    if (m.count < 0 || m.count > scala::kMaxCount)
        return false;
    // Runs over the count, not the entries, so `keys` gets exactly m.count elements. A key with no
    // entry, or with a number that does not fit, gets its own index: without a "key 5" line, key 5
    // has degree 5.
    for (int j = 0; j < m.count; ++j)
    {
        int degree = j;
        if (const PatchNode* entry = node.FindChild (("key " + std::to_string (j)).c_str()))
        {
            const std::string text = ValueText (*entry);
            if (text == "_")
                degree = -1;
            else if (entry->ChildCount() == 1)
                degree = PatchNode::IntValueIfFits (*entry->Child (0)).value_or (j);
        }
        m.keys.push_back (degree);
    }
    m.firstKey = node.GetIntOrDefault ("first key", 0);
    m.lastKey = node.GetIntOrDefault ("last key", 127);
    m.middleKey = node.GetIntOrDefault ("middle key", 63);
    m.tuningConstantKey = node.GetIntOrDefault ("tuning constant", 63);
    m.tuningFrequency = 440.0;
    if (const PatchNode* freq = node.FindChild ("tuning freq"))
    {
        const std::string text = ValueText (*freq);
        char* end = nullptr;
        const double v = std::strtod (text.c_str(), &end);
        // When no number could be read, or it is infinite or NaN, 440 stays.
        if (end != text.c_str() && std::isfinite (v))
            m.tuningFrequency = v;
    }
    m.octaveDegrees = node.GetIntOrDefault ("degrees", 7);

    // A saved tuning that cannot be built keeps the previous one.
    if (! Publish (s, m))
        return false;
    scale = std::move (s);
    mapping = std::move (m);
    active.store (true, std::memory_order_release);
    return true;
}

void MicrotonalModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    DrawTuning (panel);
}

void MicrotonalModule::DrawTuning (const Sprite& panel)
{
    const std::shared_ptr<Tables> shown = tables.Share();
    if (shown == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    // The labels are written again only when the tables object differs from the one last labelled.
    // The stored pointer is compared, not followed, so it need not keep those tables alive.
    if (shown.get() != labelledTables && labelTextures[0] != nullptr && labelTextures[1] != nullptr)
    {
        labelledTables = shown.get();
        const auto& m = shown->mapping;
        char reference[96];
        std::snprintf (reference, sizeof reference, "%d TONES  KEY %d = %.2f HZ", (int) shown->scale.tones.size(),
                       m.tuningConstantKey, m.tuningFrequency);
        labelTextures[0]->Clear();
        labelTextures[0]->TextString (shown->scale.description, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, style.captionGrey, 1, 0);
        labelTextures[1]->Clear();
        labelTextures[1]->Text (reference, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, style.captionGrey, 1, 0);
    }
    if (tickTexture != nullptr && tickTexture->IsEmpty())
    {
        auto& layer = tickTexture->GetLayer (0);
        layer.SetColour (GreyColour (style.captionGrey));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    const float rows[2] = { 0.41f, 0.48f };
    for (int i = 0; i < 2; ++i)
        if (labelTextures[i] != nullptr)
            hostApi->DrawSprite (panel.Sub (0.0f, rows[i], 1.0f, 0.06f), labelTextures[i], 0.0f, 0.0f);
    if (tickTexture == nullptr)
        return;
    const Sprite strip = panel.Sub (0.1f, 0.33f, 0.8f, 0.22f);
    for (int key = 0; key < 128; ++key)
    {
        // Pitch 64 lands in the middle of the strip. Keys tuned above the range pile up at 127,
        // where the tick starts at 0.992 and, 0.006 wide, still ends inside the strip.
        const float pitch = std::clamp (TunedPitch (shown->table, key), 1.0f, 127.0f);
        hostApi->DrawSprite (strip.Sub (pitch / 128.0f, 0.0f, 0.006f, 1.0f), tickTexture, 0.0f, 0.0f);
    }
}

void MicrotonalModule::DrawKnob (int, Texture* texture, bool)
{
    if (texture != nullptr)
        texture->PlainPanel();
}
