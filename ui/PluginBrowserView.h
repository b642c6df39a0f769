#pragma once

#include "ui/ListView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string>
#include <vector>

class RenderLoop;
class TonvexaInterface;

// The plug-ins the engine knows, grouped by use, in a three-pane list: pane 0 the groups and
// their plug-ins, pane 1 the picked plug-in's detail rows, pane 2 the choices of the picked
// detail row. Everything is copied at construction; a scan that ends while the list is open
// shows the next time. An overlay (layer 1). [gl]
class PluginBrowserView : public ListView
{
public:
    static constexpr int kDetailRows = 7;
    static constexpr int kAspectRow = 4;
    static constexpr int kEnabledRow = 3;
    static const std::array<const char*, 11> kAspectLabels;

    // [gl] Copies the engine's lists (trackers, MIDI machines, synths, audio effects), each
    // behind its header.
    PluginBrowserView (RenderLoop& root, TonvexaInterface& controller);

    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    bool ItemClicked (int index, int pane, float x) override;
    bool SelectionMoved (int index, int pane) override;
    int ItemCount (int pane) override;
    int FindItem (int pane, int start, const std::string& text) override;

    // [any] The group entries of the engine lists, in order: a header (name and identifier
    // the header text) before each list's descriptions; a description already listed (same
    // file or identifier and the same two identifying numbers) overwrites the held copy.
    static std::vector<juce::PluginDescription> BuildEntries (const std::array<const juce::KnownPluginList*, 4>& lists);

    const std::vector<juce::PluginDescription>& GetEntries() const noexcept { return entries; }
    const juce::PluginDescription& GetPicked() const noexcept { return picked; }
    int GetDetailRow() const noexcept { return detailRow; }

    static bool IsHeader (const juce::PluginDescription& d) { return d.name.endsWith (":"); }

private:
    RenderLoop& root;
    TonvexaInterface& controller;
    std::vector<juce::PluginDescription> entries;
    juce::PluginDescription picked;
    int detailRow = -1;
};
