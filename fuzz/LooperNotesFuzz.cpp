// Bytes as a looper's note file from a patch archive: NoteFile::Read into a loop, then the loop
// written again and read back, which must give the same notes and sample counts.
#include "modules/sampler/LooperNoteStore.h"
#include "patch/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The loops are made once (each holds a 10,000,000-byte store) and emptied per input.
    static auto first = std::make_unique<LiveTracks::LoopNotes>();
    static auto second = std::make_unique<LiveTracks::LoopNotes>();
    first->Clear();
    first->ClearLevels();
    second->Clear();
    if (! LiveTracks::NoteFile::Read (data, size, 7, *first))
        return 0;
    ByteBuffer written;
    LiveTracks::NoteFile::Write (*first, LiveTracks::LoopNotes::kMaxLevels, written);
    if (! LiveTracks::NoteFile::Read (written.data, (size_t) written.used, 7, *second)
        || second->Count() != first->Count())
        __builtin_trap();
    for (int i = 0; i < first->Count(); ++i)
        if (second->Data()[i].count != first->Data()[i].count
            || second->Data()[i].startBlock != first->Data()[i].startBlock)
            __builtin_trap();
    return 0;
}
