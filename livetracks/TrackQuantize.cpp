// Quantizing a track onto sixteen slots per bar, and finding bars whose content repeats.

#include "livetracks/Track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace track_quantize_detail
{
constexpr int kSlots = 16;
constexpr float kSlotFraction = 1.0f / kSlots; // 0.0625, exact in binary
constexpr int kRepeatLengthTolerance = 40;     // ms
constexpr std::size_t kMinimumRepeats = 3;

bool IsMarker(const NoteGroup* g) noexcept
{
    return g->kind == NoteGroup::kBarMarker;
}

int RoundToInt(float x) noexcept
{
    return static_cast<int>(std::floor(x + 0.5f));
}

// The sixteen slots of the bar being filled.
struct Bar
{
    std::array<NoteGroup, kSlots> slots;

    explicit Bar(const StringTuning& tuning) { Reset(tuning); }

    void Reset(const StringTuning& tuning)
    {
        for (NoteGroup& slot : slots)
        {
            slot = NoteGroup();
            slot.kind = NoteGroup::kEmptySlot;
            slot.tuning = tuning;
        }
    }

    // Emits the slots of the bar from start to end: each at its sixteenth of the bar, with the
    // place in the bar as its position, so that re-timing the track keeps it there.
    void Emit(int start, int end, NoteGroupList& out)
    {
        for (int j = 0; j < kSlots; ++j)
        {
            NoteGroup& slot = slots[static_cast<std::size_t>(j)];
            slot.time = start + RoundToInt(static_cast<float>(j) * kSlotFraction * static_cast<float>(end - start));
            slot.position = static_cast<float>(j) * kSlotFraction;
            slot.kind = slot.notes.isEmpty() ? NoteGroup::kEmptySlot : NoteGroup::kNotes;
            out.add(new NoteGroup(slot));
        }
    }
};
} // namespace track_quantize_detail

NoteGroupList Track::QuantizedGroups() const
{
    using namespace track_quantize_detail;
    NoteGroupList out;
    Bar bar(tuning);
    std::vector<const NoteGroup*> late;
    int barStart = 0; // start of the bar being filled, for the slot times
    int markerTime = groups.isEmpty() ? 0 : groups.getFirst()->time; // for the slot of a note
    int lastMarker = -1; // no bar follows it, so late groups of the bar it closes stay there
    for (int i = 0; i < groups.size(); ++i)
        if (IsMarker(groups.getUnchecked(i)))
            lastMarker = i;
    for (int i = 0; i < groups.size(); ++i)
    {
        const NoteGroup* g = groups.getUnchecked(i);
        if (g->kind == NoteGroup::kNotes)
        {
            const int length = BarLength(i);
            // A bar without length (no markers, or two at one time) puts its notes on slot 0;
            // a group earlier than its bar (out of order) as well.
            int k = 0;
            if (length != 0)
                k = std::max(0, RoundToInt(static_cast<float>(g->time - markerTime) / static_cast<float>(length)
                                           * static_cast<float>(kSlots)));
            if (k >= kSlots)
                late.push_back(g);
            else
                bar.slots[static_cast<std::size_t>(k)].AddCopiesOf(*g);
        }
        else if (IsMarker(g))
        {
            if (i == lastMarker)
            {
                // The slot 0 of the next bar is never emitted: a late group lands on the last
                // slot of this bar rather than being lost.
                for (const NoteGroup* pending : late)
                    bar.slots[kSlots - 1].AddCopiesOf(*pending);
                late.clear();
            }
            if (i > 0)
                bar.Emit(barStart, g->time, out);
            out.add(new NoteGroup(*g));
            bar.Reset(tuning);
            for (const NoteGroup* pending : late)
                bar.slots[0].AddCopiesOf(*pending);
            late.clear();
            barStart = g->time;
            markerTime = g->time;
        }
    }
    return out;
}

std::shared_ptr<Track> Track::QuantizedCopy() const
{
    auto copy = std::make_shared<Track>(0);
    copy->tempo = tempo;
    copy->tuning = tuning;
    NoteGroupList quantized = QuantizedGroups();
    copy->groups.swapWith(quantized);
    return copy;
}

void Track::Quantize()
{
    NoteGroupList quantized = QuantizedGroups();
    groups.swapWith(quantized);
    // The indices of the old markers mean nothing now; only sorted insertion fills the index.
    barIndex.clear();
}

bool Track::SameBarContent(int a, int b) const noexcept
{
    using namespace track_quantize_detail;
    const int count = groups.size();
    if (a < 0 || a >= count || b < 0 || b >= count)
        return false;
    const auto endsBar = [this, count](int i) { return i >= count || IsMarker(groups.getUnchecked(i)); };
    int ia = IsMarker(groups.getUnchecked(a)) ? a + 1 : a;
    int ib = IsMarker(groups.getUnchecked(b)) ? b + 1 : b;
    while (!endsBar(ia) && !endsBar(ib))
    {
        if (!groups.getUnchecked(ia)->SameNotes(*groups.getUnchecked(ib)))
            return false;
        ++ia;
        ++ib;
    }
    // The side that did not run out may only hold groups without notes up to its bar's end.
    for (int k = endsBar(ia) ? ib : ia; !endsBar(k); ++k)
        if (!groups.getUnchecked(k)->notes.isEmpty())
            return false;
    return true;
}

void Track::FindRepeatedBars(BarClusters& clusters) const
{
    using namespace track_quantize_detail;
    // Marker times by the sum of the notes in their bar, in track order.
    std::map<int, std::vector<int>> bySum;
    const int count = groups.size();
    for (int i = 0; i < count; ++i)
    {
        if (!IsMarker(groups.getUnchecked(i)))
            continue;
        int sum = 0;
        for (int k = i + 1; k < count && !IsMarker(groups.getUnchecked(k)); ++k)
        {
            const NoteGroup& g = *groups.getUnchecked(k);
            for (const StringPosition* p : g.notes)
                sum += g.tuning.NoteAt(p->string, p->fret);
        }
        bySum[sum].push_back(groups.getUnchecked(i)->time);
    }

    for (const auto& entry : bySum)
    {
        const std::vector<int>& times = entry.second;
        if (times.size() < kMinimumRepeats)
            continue;
        for (std::size_t r = 0; r < times.size(); ++r)
            for (std::size_t q = r + 1; q < times.size(); ++q)
            {
                const int barR = BarAt(times[r]);
                const int barQ = BarAt(times[q]);
                if (BarLength(barR) - BarLength(barQ) > kRepeatLengthTolerance || !SameBarContent(barR, barQ))
                    continue;
                const auto holding = [&clusters](int bar) {
                    for (auto& cluster : clusters)
                        if (cluster.second.count(bar) != 0)
                            return &cluster.second;
                    return static_cast<std::set<int>*>(nullptr);
                };
                if (auto* withR = holding(barR))
                    withR->insert(barQ);
                else if (auto* withQ = holding(barQ))
                    withQ->insert(barR);
                else
                    clusters[barR].insert({barR, barQ});
            }
    }

    for (auto it = clusters.begin(); it != clusters.end();)
        it = it->second.size() < kMinimumRepeats ? clusters.erase(it) : std::next(it);
}
