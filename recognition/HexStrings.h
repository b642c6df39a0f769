#pragma once

// What the two hexaphonic trackers share around their analysis: the string selectors (a
// string's input channel and open note), the tracking-model selector that swaps one tracker for
// the other, the hand-over of per-string analysers between the tracking thread and the message
// thread, and the panel's string rows.
//
// The analysers (a string tracker, an analysis core) allocate when built (FFT plans), so on a
// dedicated input device's thread the tracker asks the message thread to build them
// (ServiceBuilds) and gives the replaced ones back to be freed there; on the worker it builds
// and frees them itself.

#include "framework/DedoridModule.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct ModuleAPI;

// A selector of one string's setting. While `sounding` (if given) is not 0 the drum is lit,
// else while hovered.
struct HexStringSelector : DedoridModule::DarkSlotMachineSelector
{
    HexStringSelector (DedoridModule& module, int s, const std::atomic<float>* soundingString = nullptr)
        : owner (module), string (s), sounding (soundingString) {}
    float GetHighlight (const Sprite& sprite, const MouseState& mouse) override;

    DedoridModule& owner;
    const int string;
    const std::atomic<float>* const sounding;
};

// The input channel of one string: "CH 1" .. "CH 8".
struct HexStringChannelSelector : HexStringSelector
{
    HexStringChannelSelector (DedoridModule& module, std::atomic<std::int32_t>& channelOfString, int s,
                              const std::atomic<float>* soundingString = nullptr)
        : HexStringSelector (module, s, soundingString), channel (channelOfString) {}
    int GetCount() override;
    std::string GetItemText (int index) override;
    // [gl or message] The host's channel map and the module's channel of the string.
    void Set (int index) override;
    int Get() override;

    std::atomic<std::int32_t>& channel;
};

// The open note of one string: "B0" (MIDI 23) .. "B4" (71).
struct HexStringTuningSelector : HexStringSelector
{
    using HexStringSelector::HexStringSelector;
    int GetCount() override;
    std::string GetItemText (int index) override;
    // [gl or message] The host's open note i + 23; the tracker rebuilds the string's analyser at
    // its next block.
    void Set (int index) override;
    int Get() override;
};

// "Expressive" (0, the HEX tracker), "Flash" (1, the hexaphonic flash tracker). The module
// shows its own model; choosing the other sets swapRequested and asks the host to load the
// other tracker (`otherDescription`) in the module's place; other values do nothing.
struct HexTrackingModelSelector : DedoridModule::DarkSlotMachineSelector
{
    HexTrackingModelSelector (DedoridModule& module, int ownModel, const char* otherDescription)
        : owner (module), model (ownModel), other (otherDescription) {}
    int GetCount() override { return 2; }
    std::string GetItemText (int index) override;
    void Set (int index) override;
    int Get() override { return model; }

    DedoridModule& owner;
    const int model;
    const char* const other;
    std::atomic<std::uint8_t> swapRequested { 0 };
};

// [any] The top of string s's row on the panels (string 0 lowest), 0.06 high.
float HexStringRow (int s) noexcept;

// The hand-over of one analyser per string (Analyser: built from an open note and a rate by
// the tracker's maker) between the tracking thread and the message thread.
template <typename Analyser, int Strings = 6>
class HexStringBuilds
{
public:
    HexStringBuilds() = default;
    HexStringBuilds (const HexStringBuilds&) = delete;
    HexStringBuilds& operator= (const HexStringBuilds&) = delete;
    // Frees what is still in hand-over; the owner stops its tracking and its message-thread
    // service first.
    ~HexStringBuilds()
    {
        for (int s = 0; s < Strings; ++s)
        {
            delete built[s].exchange (nullptr);
            delete retired[s].exchange (nullptr);
        }
    }

    // [the preparing thread, or the audio thread's first block] A new rate for the next block.
    void SetRate (int rate) noexcept { pendingRate.store (rate, std::memory_order_release); }

    // [tracking] The rate set since the last call, else 0. With a new rate every string is built
    // anew (`notes` cleared) and the message thread builds for it.
    int TakeNewRate (int (&notes)[Strings]) noexcept
    {
        const int rate = pendingRate.exchange (0, std::memory_order_acquire);
        if (rate <= 0)
            return 0;
        requestedRate.store (rate, std::memory_order_release);
        for (int& note : notes)
            note = 0;
        return rate;
    }

    // [message] Builds what the tracking thread asked for (make (note, rate)) and frees what it
    // gave back. Answers the builds made.
    template <typename Make>
    int ServiceBuilds (Make&& make)
    {
        int count = 0;
        const int rate = requestedRate.load (std::memory_order_acquire);
        for (int s = 0; s < Strings; ++s)
        {
            delete retired[s].exchange (nullptr, std::memory_order_acq_rel);
            const int note = requested[s].load (std::memory_order_acquire);
            if (note <= 0 || rate <= 0 || built[s].load (std::memory_order_acquire) != nullptr)
                continue;
            std::unique_ptr<Analyser> analyser = make (note, rate);
            // Release: the tracking thread that takes the pointer sees the analyser as built.
            built[s].store (analyser.release(), std::memory_order_release);
            // Cleared only when no newer note was asked for meanwhile.
            int asked = note;
            requested[s].compare_exchange_strong (asked, 0, std::memory_order_acq_rel);
            ++count;
        }
        return count;
    }

    // [tracking] One block's service of the strings: adopts the analysers the message thread
    // built (for the note noteOf (analyser)), then builds (on the worker) or asks for those whose
    // wanted note (wantedNote (s)) changed. `installed (s)` runs after each change of string s.
    // False while some string has no analyser.
    template <typename WantedNote, typename Make, typename NoteOf, typename Installed>
    bool Service (std::unique_ptr<Analyser> (&analysers)[Strings], int (&notes)[Strings], bool onWorker, int rate,
                  WantedNote&& wantedNote, Make&& make, NoteOf&& noteOf, Installed&& installed)
    {
        bool complete = true;
        for (int s = 0; s < Strings; ++s)
        {
            if (Analyser* ready = built[s].exchange (nullptr, std::memory_order_acq_rel))
            {
                const int note = noteOf (*ready);
                Install (analysers[s], std::unique_ptr<Analyser> (ready), onWorker, s);
                notes[s] = note;
                installed (s);
            }
            const int note = wantedNote (s);
            if (note != notes[s])
            {
                if (onWorker)
                {
                    Install (analysers[s], make (note, rate), onWorker, s);
                    notes[s] = note;
                    installed (s);
                }
                else
                    requested[s].store (note, std::memory_order_release);
            }
            if (analysers[s] == nullptr)
                complete = false;
        }
        return complete;
    }

private:
    // [tracking] Puts the analyser in the slot. The old one is freed here on the worker (no
    // real-time thread); on the device thread the message thread frees it.
    void Install (std::unique_ptr<Analyser>& slot, std::unique_ptr<Analyser> analyser, bool onWorker, int s)
    {
        std::unique_ptr<Analyser> old = std::move (slot);
        slot = std::move (analyser);
        if (old == nullptr || onWorker)
            return;
        Analyser* expected = nullptr;
        if (! retired[s].compare_exchange_strong (expected, old.get(), std::memory_order_acq_rel))
            return; // two rebuilds within one service period (very rare): the older one goes here
        old.release();
    }

    std::atomic<std::int32_t> pendingRate { 0 };
    // A request (the open note, 0 none) and the rate it is for, the built analyser, the
    // analyser given back.
    std::atomic<std::int32_t> requested[Strings] {};
    std::atomic<std::int32_t> requestedRate { 0 };
    std::atomic<Analyser*> built[Strings] {};
    std::atomic<Analyser*> retired[Strings] {};
};
