/*
 * Follows log text from the controller and the engine to the file, the console ring and the kept
 * lines, and tests the MessageFifo queue by itself. Tests that look at the ring first empty it
 * with ReadLog, because what was logged earlier would otherwise mix with the lines under test. The
 * two threaded tests run writers against a live reader and check that text arrives whole and that
 * the totals add up.
 */
#include "app/MessageFifo.h"
#include "app/TonvexaInterface.h"

#include "app/MotherModuleAPI.h"
#include "tests/LogRing.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tonvexa_log_tests
{
using tonvexa::test::ReadLog;

std::unique_ptr<TonvexaInterface> MakeController (int wrapperType = 2)
{
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", wrapperType, juce::String(), 0,
                                                          juce::String());
    // Keeps timer ticks out of the steps of a test.
    controller->stopTimer();
    return controller;
}

TEST (TonvexaLog, EmptyLineReachesOnlyTheFile)
{
    auto controller = MakeController();
    auto& api = controller->GetModuleAPI();
    ReadLog (api);
    const auto before = controller->GetLogFile().loadFileAsString();
    controller->Log ("");
    EXPECT_EQ (ReadLog (api), "");
    const auto after = controller->GetLogFile().loadFileAsString();
    EXPECT_GT (after.length(), before.length()); // the file logger still wrote a line end
    // Whatever was added must be blank: a line end and no text.
    EXPECT_TRUE (after.substring (before.length()).trim().isEmpty());
}

TEST (TonvexaLog, LongLineKeepsItsEndInTheRing)
{
    auto controller = MakeController();
    auto& api = controller->GetModuleAPI();
    ReadLog (api);
    // With its line end the text takes 100001 bytes, but the ring gives back 99999. The two oldest
    // bytes are lost, so the result is the line from index 2, 99998 letters, plus the line end.
    std::string line (100000, 'a');
    // A running alphabet instead of one repeated letter, so a result shifted by a single place
    // would not compare equal.
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (char) ('a' + i % 26);
    controller->Log (juce::String (line));
    const auto ring = ReadLog (api);
    ASSERT_EQ (ring.size(), 99999u);
    EXPECT_EQ (ring.substr (0, 99998), line.substr (2));
    EXPECT_EQ (ring.back(), '\n');
}

TEST (TonvexaLog, EngineMessagesByLevel)
{
    struct Case
    {
        int level;
        const char* expectedLine;
        int storedLevel;
    };
    // Levels 1 to 4 add a prefix to the logged line and are stored as they are. Others, here 0 and
    // 7, get no prefix and are stored as 0. The stored text stays "m" without the prefix in each
    // case.
    const Case cases[] = { { 1, "Warning: m", 1 }, { 2, "Error: m", 2 }, { 3, "Notification: m", 3 },
                           { 4, "Comment: m", 4 }, { 0, "m", 0 },        { 7, "m", 0 } };
    auto controller = MakeController();
    auto& api = controller->GetModuleAPI();
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.level);
        ReadLog (api);
        controller->OnEngineMessage (testCase.level, "m");
        EXPECT_EQ (ReadLog (api), std::string (testCase.expectedLine) + "\n");
        const auto messages = controller->GetEngineMessages();
        ASSERT_FALSE (messages.empty());
        EXPECT_EQ (messages.back().first, testCase.storedLevel);
        EXPECT_EQ (messages.back().second, "m");
    }
}

TEST (TonvexaLog, KeptLinesAreBounded)
{
    auto controller = MakeController();
    for (size_t i = 0; i < TonvexaInterface::kMaxKeptLines + 5; ++i)
        controller->Log ("line " + juce::String ((int) i), true);
    const auto kept = controller->GetKeptLogLines();
    ASSERT_EQ (kept.size(), TonvexaInterface::kMaxKeptLines);
    EXPECT_EQ (kept.front().second, "line 5");
    EXPECT_EQ (kept.front().first, 0);
}

TEST (TonvexaLog, CrashHandlerWritesThroughTheCurrentController)
{
    TonvexaInterface::OnCrash (nullptr); // no controller: nothing, no failure
    auto controller = MakeController();
    TonvexaInterface::OnCrash (nullptr);
    // The file is read straight after the call, with no tick or teardown between, so the crash
    // line must already have been written.
    EXPECT_TRUE (controller->GetLogFile().loadFileAsString().contains ("Crash:"));
}

TEST (MessageFifo, TenCellsDropTheOldestText)
{
    // One thread owns both ends here, so the queue may drop its oldest text.
    MessageFifo fifo (10, MessageFifo::WhenFull::dropOldest);
    // Ten cells take nine texts; the tenth finds the queue full.
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE (fifo.Push ("text " + std::to_string (i)));
    EXPECT_EQ (fifo.GetNumReady(), 9);
    const std::string tenth = "text 10";
    // Write leaves a full queue as it is and returns 0 for nothing stored. Push, in this mode,
    // gives up "text 1" to make room and succeeds.
    EXPECT_EQ (fifo.Write (&tenth, 1), 0); // full
    EXPECT_TRUE (fifo.Push (tenth));
    std::string out[12];
    ASSERT_EQ (fifo.Pop (out, 12), 9);
    // The texts have moved on by one: out[0] is "text 2" and out[8] is "text 10".
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (out[i], "text " + std::to_string (i + 2));
    EXPECT_EQ (fifo.Pop (out, 1), 0);
}

TEST (MessageFifo, TenCellsDropTheNewTextByDefault)
{
    MessageFifo fifo (10);
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE (fifo.Push ("text " + std::to_string (i)));
    // By default the new text is refused and counted, so the nine queued ones come out unchanged,
    // from "text 1" on.
    EXPECT_FALSE (fifo.Push ("text 10"));
    EXPECT_EQ (fifo.GetDropped(), 1);
    std::string out[12];
    ASSERT_EQ (fifo.Pop (out, 12), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (out[i], "text " + std::to_string (i + 1));
    EXPECT_TRUE (fifo.Push ("text 11")) << "room again";
}

// A writer pushing into a full queue while a reader takes texts on another thread: the writer
// never moves the read position, so every text the reader gets is whole and in order, the
// texts queued before the queue filled are kept, and each text is either read or counted as
// dropped. Run under ThreadSanitizer too (see docs/realtime.md).
TEST (MessageFifo, FullQueueWithAWriterAndAReaderOnTwoThreads)
{
    constexpr int cells = 8;
    constexpr int total = 20000;
    MessageFifo fifo (cells);
    // Long enough to live on the heap, so a torn or shared text would show.
    auto text = [] (int i) { return std::string (40, (char) ('a' + i % 26)) + " " + std::to_string (i); };

    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        for (int i = 0; i < total; ++i)
            fifo.Push (text (i));
        done = true;
    });
    // The reader starts only once the queue has been full.
    tonvexa::test::WaitUntil ([&] { return fifo.GetDropped() != 0; });
    EXPECT_GT (fifo.GetDropped(), 0);

    std::vector<int> received;
    std::string out[4];
    bool whole = true;
    // The order of the two tests matters. The writer sets done after its last push, so once done
    // is seen, the count read next covers all that was queued. Asked the other way round, texts
    // pushed between the two reads could be left behind.
    while (! done.load() || fifo.GetNumReady() > 0)
    {
        const int n = fifo.Pop (out, 4);
        for (int i = 0; i < n; ++i)
        {
            // The number begins after 40 letters and a space, at index 41. Text 27, for example,
            // is 40 times 'b', a space and "27"; building it again from the number exposes any
            // damage to the letters.
            const int value = std::stoi (out[i].substr (41));
            whole = whole && out[i] == text (value);
            received.push_back (value);
        }
    }
    writer.join();

    EXPECT_TRUE (whole);
    EXPECT_TRUE (std::is_sorted (received.begin(), received.end()));
    // Sorted and without equal neighbours means strictly rising, so no text was delivered twice or
    // out of order.
    EXPECT_EQ (std::adjacent_find (received.begin(), received.end()), received.end()) << "no text twice";
    ASSERT_GE (received.size(), (size_t) cells - 1);
    for (int i = 0; i < cells - 1; ++i)
        EXPECT_EQ (received[(size_t) i], i) << "the texts queued before the queue filled are kept";
    // Compared after the join, when neither figure can change any more.
    EXPECT_EQ ((int) received.size() + fifo.GetDropped(), total);
}

TEST (TonvexaLog, ManyWritersAndTheConsoleSeeWholeLines)
{
    auto controller = MakeController();
    auto& api = controller->GetModuleAPI();
    ReadLog (api);
    constexpr int writers = 4;
    // That is 92400 bytes, so nothing is overwritten even if the reader falls behind, and the
    // final count can be exact.
    constexpr int linesEach = 700; // 4 x 700 lines of 33 bytes stay below the ring's size
    std::atomic<int> running { writers };
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back ([&, t]
        {
            const char letter = (char) ('a' + t);
            for (int i = 0; i < linesEach; ++i)
                controller->Log ("L" + juce::String::repeatedString (juce::String::charToString (letter), 30) + "!");
            --running;
        });

    std::string line;
    int whole = 0;
    bool clean = true;
    auto check = [&]
    {
        // A whole line is "L", 30 equal letters of one writer and "!": never a mix.
        bool same = line.size() == 32 && line[0] == 'L' && line.back() == '!';
        // Compares the letters at 1 to 30 and stops before the closing "!".
        for (size_t i = 1; same && i + 1 < line.size(); ++i)
            same = line[i] == line[1];
        clean = clean && same;
        whole += same ? 1 : 0;
        line.clear();
    };
    char c = 0;
    // A writer lowers the count after its last line, so once it reads 0, what is still unread is
    // in the ring and the second test drains it.
    while (running.load() > 0 || api.GetLogRing().NumReady() > 0)
    {
        if (! api.ReadLogByte (&c))
            continue;
        // A line is checked when its line end arrives. A last line without one would not be
        // checked, but the total would then be one short.
        if (c == '\n')
            check();
        else
            line.push_back (c);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE (clean);
    EXPECT_EQ (whole, writers * linesEach);
}
} // namespace tonvexa_log_tests
