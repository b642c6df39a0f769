/*
 * Flattens the frame's batches, view by view, into one list of draw items. The renderer that takes
 * a batch returns the vertex range it added, and the item pairs that range with the batch's state,
 * copied by value. Items therefore keep the order of views and batches, whichever renderer holds
 * their vertices.
 */
#include "render/DrawGather.h"

#include "render/LineRenderer.h"
#include "render/LitRenderer.h"
#include "render/ShaderVisualRenderer.h"

#include <algorithm>

void GatherDrawItems (std::span<const ViewBatches> views, int frameWidth, int frameHeight, LineRenderer& lines,
                      LitRenderer& lit, ShaderVisualRenderer& visuals, std::vector<DrawItem>& items)
{
    items.clear();
    for (const auto& view : views)
    {
        if (view.sprites == nullptr || view.batches == nullptr)
            continue;
        for (const auto& batch : *view.batches)
        {
            if (batch.kind > Sprite::clip)
                continue;
            const Sprite* first = view.sprites->data() + batch.first;
            VertexRange added;
            if (batch.IsLine())
                added = lines.Add (batch, first, frameWidth, frameHeight);
            else if (batch.HasCode())
                added = visuals.Add (batch, first, frameWidth, frameHeight);
            else
                added = lit.Add (batch, first, frameWidth, frameHeight);
            // Tested before the empty case, so an empty range at the limit also ends the view. A
            // range starting at 19,990 with 10 vertices already reaches 20,000 and gets no item.
            if (added.first + added.count >= kFrameVertexLimit)
                break;
            if (added.count == 0)
                continue;

            DrawItem item;
            item.kind = batch.kind;
            item.mode = batch.mode;
            item.textureId = batch.textureId;
            item.view = view.atlas;
            item.firstVertex = added.first;
            // The count test keeps first[1] inside the batch; a line batch with a single record
            // falls back to its depth.
            item.vertexCount = added.count;
            // A line batch's second record is its first line record.
            item.widthOrDepth = batch.IsLine() && batch.count >= 2 ? first[1].Lines().width : batch.depth;
            item.colour = batch.colour;
            std::copy (std::begin (batch.light), std::end (batch.light), item.light);
            std::copy (std::begin (batch.clip), std::end (batch.clip), item.clip);
            items.push_back (item);
        }
    }
}
