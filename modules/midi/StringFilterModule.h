#pragma once

// The per-string note filters, which work only behind the hexaphonic tracker (tracker kind
// 17), the one that knows every note's string:
//
// - "String Filter": six string switches (parameters 1..6); notes begun on a switched-off
//   string are held back, and that string's channel of an eight-channel block is zeroed
//   (whatever the tracker and the module's switch).
// - "Mute Open Strings": holds back every note that does not lie above its string's open note
//   in standard tuning (40, 45, 50, 55, 59, 64, whatever the instrument's tuning), and zeroes
//   the channels of strings that carry no passed note. It keeps no settings.
//
// Behind any other tracker both pass the frame through untouched.

#include "modules/midi/NoteFilterModule.h"

#include <atomic>
#include <cstdint>
#include <string>

class StringFilterModule : public NoteFilterModule
{
public:
    static constexpr int kStrings = 6;
    static constexpr int kHexTrackerKind = 17;

    // [message or loader] All six strings on, then the load data.
    StringFilterModule (ModuleAPI& api, const LoadData& data);
    ~StringFilterModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                         // [audio]
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override; // [audio]
    bool Save (ByteBuffer& out) override;                                                      // [message]
    bool Load (const LoadData& data) override;                                                 // [message]
    void SetupPanel (const std::string& caption) override;                                    // [gl]
    void RenderOverlay (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }

    // [any] Whether the last processed block had a voice on the string. Relaxed: a lamp.
    bool StringPresent (int s) const noexcept { return stringPresent[s].load (std::memory_order_relaxed) != 0; }

private:
    // [gl] Redraws a string button's texture in its on or off look.
    void DrawStringButton (int s, bool on);

    Texture* buttonTextures[kStrings] = {};
    std::atomic<std::uint8_t> stringPresent[kStrings] {};
    std::uint8_t drawnState[kStrings] { 1, 1, 1, 1, 1, 1 };
};

class OpenStringsFilterModule : public NoteFilterModule
{
public:
    // The open notes of standard tuning, lowest string first.
    static constexpr int kOpenNotes[6] { 40, 45, 50, 55, 59, 64 };

    // [message or loader] The switch on; no settings are read.
    OpenStringsFilterModule (ModuleAPI& api, const LoadData& data);

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                         // [audio]
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override; // [audio]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }
};
