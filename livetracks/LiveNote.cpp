/*
 * Builds notes from a string and fret on the standard guitar, and takes single references out of
 * reference lists.
 */
#include "livetracks/LiveNote.h"

#include "livetracks/StringTuning.h"

#include <algorithm>

LiveNote::LiveNote(int startMs, int stringIndex, int fret, int velocityValue, int lengthBlocks) noexcept
    : start(startMs),
      grid(startMs),
      pitch(StandardGuitarNote(stringIndex, fret) % 256),
      string(stringIndex),
      velocity(velocityValue),
      length(lengthBlocks)
{
}

bool RemoveNotePointer(LiveNoteRefs& list, const LiveNote* note)
{
    // Compares addresses, not contents, so an equal copy does not match.
    const auto found = std::find(list.begin(), list.end(), note);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}
