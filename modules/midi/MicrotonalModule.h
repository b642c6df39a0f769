#pragma once

// The file-mode half of "Retuning": retunes the notes through a tuning read from a Scala scale
// (".scl") and keyboard mapping (".kbm"). Each note is mapped to the tuned pitch of its nearest
// key; an output note keeps its id while its retuned note number stays the same and is
// restarted with a new id otherwise. Not made by a catalogue name: the retuning module owns
// one and hands its work to it once a tuning has been loaded (the active flag).
//
// The scale, mapping and key table are built on the loading thread and published whole to the
// audio thread (SweptHandOver); the replaced tables are freed on the message thread.

#include "framework/DedoridModule.h"
#include "framework/FlatIntMap.h"
#include "framework/SweptHandOver.h"
#include "modules/midi/ScalaTuning.h"

#include <atomic>
#include <string>

struct LoadData;

class MicrotonalModule : public DedoridModule
{
public:
    struct Tables
    {
        scala::Scale scale;
        scala::KeyboardMapping mapping;
        scala::Table table {};
    };

    // [message or loader] 12-tone equal temperament under the default mapping; inactive. Does
    // not read the load data (the owner decides when to call Load).
    explicit MicrotonalModule (ModuleAPI& api);

    // [audio] Retuned carry-over of the input notes.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [message] "cents i" for every tone, the mapping's header lines and "key j" entries.
    bool Save (ByteBuffer& out) override;
    // [message] A "file" entry through TakeResource, else the saved lines. False, tuning and
    // active flag unchanged, when the saved tuning cannot be built or a count lies outside
    // 0 … 1024.
    bool Load (const LoadData& data) override;
    // [message] A ".scl" or ".kbm" file (extension in any case): "" on success (active from
    // then on), "Wrong file format", or "Error loading tuning file" with the previous tuning
    // still sounding. A refused file is also reported (framework/RefusalReport.h) with its
    // path and cause.
    std::string TakeResource (const std::string& path) override;
    // [gl] The base's panel, then DrawTuning.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] The two label rows (the scale's description; its size and reference) and the tuning
    // strip: a tick per key 0 … 127 at its tuned pitch over the pitch range.
    void DrawTuning (const Sprite& panel);
    // [gl] Only prepares the knob texture with the panel style: the module has no knobs.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] Whether a tuning has been loaded.
    bool IsActive() const noexcept { return active.load (std::memory_order_acquire); }
    // [message] A shared reference to the tables now in use.
    std::shared_ptr<Tables> CurrentTables() const { return tables.Share(); }

    // [any] Tuned pitch of key k under a table; retuned note and pitch of a voice.
    static float TunedPitch (const scala::Table& table, int key) noexcept;
    static int RetunedNote (const scala::Table& table, const DedoridFrame::Voice& voice) noexcept;
    static float RetunedPitch (const scala::Table& table, const DedoridFrame::Voice& voice) noexcept;

    const DedoridFrame& OutputFrame() const noexcept { return output; }

private:
    // [message] Builds the table of a scale and mapping and publishes it; false (nothing
    // published, the cause in `error` when given) when they cannot be combined.
    bool Publish (const scala::Scale& scale, const scala::KeyboardMapping& mapping, std::string* error = nullptr);
    // [audio] Starts an output voice for input voice v with the given pressure.
    void StartVoice (const scala::Table& table, const DedoridFrame::Voice& v, float pressure, float blockMs) noexcept;
    void PushVoice (const scala::Table& table, DedoridFrame::Voice& out, const DedoridFrame::Voice& in) noexcept;

    DedoridFrame output;
    FlatIntMap<DedoridFrame::kMaxVoices> voiceMap; // output id -> input id
    // The loading side's scale and mapping: a file replaces one of them even when the tuning
    // then cannot be built, so that a matching second file completes it.
    scala::Scale scale;
    scala::KeyboardMapping mapping;
    SweptHandOver<Tables> tables;
    std::atomic<bool> active { false };

    Texture* labelTextures[2] {};
    Texture* tickTexture = nullptr;
    const Tables* labelledTables = nullptr; // [gl] the tables the labels were written for
};
