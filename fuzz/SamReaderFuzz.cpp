// Small Audio Model cache files sit in the data folder where anything may replace them. This
// target reads arbitrary bytes as a stored archive, reads its "model" entry into a model and,
// when the reader takes it, numbers the segments over the frames it read.

#include "modules/audio/sam/SmallAudioModel.h"
#include "patch/ArchiveFileTree.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static SmallAudioModel model; // 7 MB of tables: made once
    auto tree = readArchiveFromBlock (data, size);
    if (tree == nullptr)
        return 0;
    model.ClearFrames();
    if (ReadSmallAudioModel (*tree, model.frameNotes, model).empty())
        FindNoteSegments (model.frameNotes, model, model.noteStartFrames, model.frameSegments);
    return 0;
}
