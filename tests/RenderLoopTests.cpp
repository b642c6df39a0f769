/*
 * Checks two contracts of the render code: the position of each listed virtual function in its
 * table, and the behaviour of the key ring between one writer and one reader. The table tests
 * compare hand-written lists, in slot order, with the index obtained from each member function
 * pointer. The ring tests push presses whose fields all derive from one number, so a lost,
 * reordered or damaged press shows up when it is popped.
 */
#include "render/KeyState.h"
#include "render/ModuleStyle.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/SpriteServer.h"
#include "tests/TestSupport.h"
#include "tests/VirtualTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace render_loop_tests
{
using tonvexa::test::VirtualEntry;
using tonvexa::test::VirtualIndex;

// The root interface in the order of its table; module libraries call it by position.
const VirtualEntry renderLoopOrder[] = {
    { "GetDisplayScale", VirtualIndex (&RenderLoop::GetDisplayScale) },
    { "GetRenderStats", VirtualIndex (&RenderLoop::GetRenderStats) },
    { "IsAtlasFull", VirtualIndex (&RenderLoop::IsAtlasFull) },
    { "GetViewCount", VirtualIndex (&RenderLoop::GetViewCount) },
    { "GetPendingOpenCount", VirtualIndex (&RenderLoop::GetPendingOpenCount) },
    { "GetPendingCloseCount", VirtualIndex (&RenderLoop::GetPendingCloseCount) },
    { "GetView", VirtualIndex (static_cast<View* (RenderLoop::*) (int)> (&RenderLoop::GetView)) },
    { "GetView, second entry", VirtualIndex (static_cast<View* (RenderLoop::*) (int) const> (&RenderLoop::GetView)) },
    { "WasAtlasUploaded", VirtualIndex (&RenderLoop::WasAtlasUploaded) },
    { "GetFrameStatistics", VirtualIndex (&RenderLoop::GetFrameStatistics) },
    { "OpenAudioSettings", VirtualIndex (&RenderLoop::OpenAudioSettings) },
    { "RequestScreenshot", VirtualIndex (&RenderLoop::RequestScreenshot) },
    { "ShowKeyboard", VirtualIndex (&RenderLoop::ShowKeyboard) },
    { "PopTextMessage", VirtualIndex (&RenderLoop::PopTextMessage) },
    { "KeyPressed", VirtualIndex (&RenderLoop::KeyPressed) },
    { "KeyReleased", VirtualIndex (&RenderLoop::KeyReleased) },
    { "GetFrameCounter", VirtualIndex (&RenderLoop::GetFrameCounter) },
    { "OpenView", VirtualIndex (&RenderLoop::OpenView) },
    { "CloseView", VirtualIndex (&RenderLoop::CloseView) },
    { "CloseAllViews", VirtualIndex (&RenderLoop::CloseAllViews) },
    { "GetMouseState", VirtualIndex (&RenderLoop::GetMouseState) },
    { "AcceptMouseEvent", VirtualIndex (&RenderLoop::AcceptMouseEvent) },
    { "Reserved1", VirtualIndex (&RenderLoop::Reserved1) },
    { "Reserved2", VirtualIndex (&RenderLoop::Reserved2) },
    { "Reserved3", VirtualIndex (&RenderLoop::Reserved3) },
    { "BeginFrame", VirtualIndex (&RenderLoop::BeginFrame) },
    { "CreateView", VirtualIndex (&RenderLoop::CreateView) },
    { "GetRedrawMode", VirtualIndex (&RenderLoop::GetRedrawMode) },
    { "GetStyle", VirtualIndex (&RenderLoop::GetStyle) },
    { "SetStyle", VirtualIndex (&RenderLoop::SetStyle) },
    { "DrawView", VirtualIndex (&RenderLoop::DrawView) },
};

// The rows must stay in table order, because a row's place in the list is the slot it is checked
// against.
const VirtualEntry spriteServerOrder[] = {
    { "Attach", VirtualIndex (&SpriteServer::Attach) },
    { "Detach", VirtualIndex (&SpriteServer::Detach) },
    { "SetBounds", VirtualIndex (&SpriteServer::SetBounds) },
    { "GetDisplayScale", VirtualIndex (&SpriteServer::GetDisplayScale) },
    { "IsAtlasFull", VirtualIndex (&SpriteServer::IsAtlasFull) },
    { "WasAtlasUploaded", VirtualIndex (&SpriteServer::WasAtlasUploaded) },
    { "GetStatistics", VirtualIndex (&SpriteServer::GetStatistics) },
    { "RequestScreenshot", VirtualIndex (&SpriteServer::RequestScreenshot) },
};

// N is deduced from the array, so one function serves both lists. A function inserted in the
// middle of an interface shifts those behind it, and each shifted row reports its own failure.
template <size_t N>
void ExpectDeclaredOrder (const VirtualEntry (&order)[N])
{
    // A virtual destructor takes two entries under the Itanium C++ ABI, so the operations begin at
    // index 2. The second GetView is the eighth row, has i = 7 and must sit at index 9.
    constexpr long firstAfterDestructor = 2;
    for (size_t i = 0; i < N; ++i)
        EXPECT_EQ (order[i].index, firstAfterDestructor + (long) i) << "slot " << i + 1 << " " << order[i].name;
}

TEST (RenderLoopTable, EveryOperationSitsAtItsSlot)
{
    // The loop visits just the listed rows, so the size check catches a row dropped from the end
    // of the list.
    ASSERT_EQ (std::size (renderLoopOrder), 31u);
    ExpectDeclaredOrder (renderLoopOrder);
}

TEST (RenderLoopTable, SpriteServerOperationsSitAtTheirSlots)
{
    ASSERT_EQ (std::size (spriteServerOrder), 8u);
    ExpectDeclaredOrder (spriteServerOrder);
}

Keys::KeyPress Press (int n)
{
    // Press (3) gives 3, 6 and 4, so fields mixed from two presses do not compare equal. The
    // numbers used here stay far below the 16-bit limit of the last field.
    return { n, n * 2, (uint16_t) (n + 1) };
}

TEST (KeyRing, HoldsNinetyNinePressesAndDropsTheNextUntilDrained)
{
    KeyRing ring;
    for (int i = 0; i < 99; ++i)
        ASSERT_TRUE (ring.Push (Press (i))) << i;
    EXPECT_EQ (ring.GetNumReady(), 99);
    // A full ring refuses the new press and keeps the waiting ones; each refusal adds one to the
    // dropped count.
    EXPECT_FALSE (ring.Push (Press (99)));
    EXPECT_FALSE (ring.Push (Press (100)));
    EXPECT_EQ (ring.GetDroppedCount(), 2);

    // The first 99 come out in order; the dropped ones never.
    Keys::KeyPress key;
    for (int i = 0; i < 99; ++i)
    {
        ASSERT_TRUE (ring.Pop (key));
        EXPECT_EQ (key, Press (i));
    }
    // An empty ring answers false rather than waiting.
    EXPECT_FALSE (ring.Pop (key));

    // Drained: accepted again, across the wrap of the positions.
    for (int i = 0; i < 150; ++i)
    {
        ASSERT_TRUE (ring.Push (Press (1000 + i)));
        ASSERT_TRUE (ring.Pop (key));
        EXPECT_EQ (key, Press (1000 + i));
    }
    // Draining does not reset the dropped count, which still shows the two earlier refusals.
    EXPECT_EQ (ring.GetDroppedCount(), 2);
    EXPECT_EQ (ring.GetNumReady(), 0);
}

// One writer and one reader on their own threads: every press arrives once, in order, or is
// counted as dropped.
TEST (KeyRing, WriterAndReaderThreadsLoseNothingUncounted)
{
    KeyRing ring;
    constexpr int total = 20000;
    std::atomic<bool> writing { true };
    std::thread writer ([&] {
        for (int i = 0; i < total; ++i)
            ring.Push (Press (i));
        // Set after the last push, so a reader that sees false knows no further press will come.
        writing = false;
    });
    int received = 0, last = -1;
    bool ordered = true;
    Keys::KeyPress key;
    // Checking the flag alone could end the loop with presses still waiting in the ring.
    while (writing || ring.GetNumReady() > 0)
        while (ring.Pop (key))
        {
            // Key codes must rise but may skip numbers, since dropped presses leave gaps.
            // Rebuilding the press from its key code shows whether the other fields belong to it.
            ordered = ordered && key.keyCode > last && key == Press (key.keyCode);
            last = key.keyCode;
            ++received;
        }
    writer.join();
    // Picks up anything left once the writer has ended, so the sum below is complete.
    while (ring.Pop (key))
        ++received;
    EXPECT_TRUE (ordered);
    // If 300 presses were dropped, exactly 19700 must have been received.
    EXPECT_EQ (received + ring.GetDroppedCount(), total);
}

TEST (KeyRing, PushPopAndTheFrameKeysAllocateNothing)
{
    KeyRing ring;
    KeyState keys;
    // Created after the ring and the key state, so their construction is not counted.
    tonvexa::test::AllocationCounter counter;
    for (int frame = 0; frame < 10; ++frame)
    {
        // Forty presses fit in the ring, and the 400 over all ten frames carry its positions past
        // the end several times.
        for (int i = 0; i < 40; ++i)
            ring.Push (Press (i));
        Keys::KeyPress key;
        while (ring.Pop (key))
            keys.Add (key);
        // Empties the list for the next frame; otherwise it would grow by 40 keys each time.
        keys.Clear();
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace render_loop_tests
