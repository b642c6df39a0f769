#pragma once

#include "render/SpriteBatch.h"

#include <span>
#include <vector>

class LineRenderer;
class LitRenderer;
class ShaderVisualRenderer;

// The batches one view produced this frame, with its sprite list (alive until the view's next
// frame) and the atlas its textures were packed into.
struct ViewBatches
{
    const std::vector<Sprite>* sprites = nullptr;
    const std::vector<SpriteBatch>* batches = nullptr;
    int atlas = 0;
};

// Once a renderer's vertices of a frame reach this many, a view adds no further batches.
constexpr int kFrameVertexLimit = 20000;

// [gl] Hands every batch of the views (in order, bottom view first) to its renderer's add: line
// kinds to the line renderer, batches with fragment code (modes 2 and 3) to the shader-visual
// renderer, all others to the lit renderer; kinds above 5 are skipped. A batch whose vertices
// end at the limit or beyond gets no item and ends its view's batches (the next view goes on);
// a batch that added nothing gets none. Every other batch appends one draw item to `items`
// (emptied first). Allocates nothing within the list's capacity; GL is not touched.
void GatherDrawItems (std::span<const ViewBatches> views, int frameWidth, int frameHeight, LineRenderer& lines,
                      LitRenderer& lit, ShaderVisualRenderer& visuals, std::vector<DrawItem>& items);
