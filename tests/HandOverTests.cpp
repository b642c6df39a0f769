#include "framework/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace hand_over_tests
{
// An object that counts its destruction.
struct Tracked
{
    explicit Tracked (int& counter) : destroyed (counter) {}
    ~Tracked() { ++destroyed; }
    int& destroyed;
};

TEST (RetireList, KeepsWhatTheReaderMayHold)
{
    // A scenario is a string of steps, run in order on one thread:
    //   E / L   the reader enters / leaves a section
    //   R       the object is retired
    //   C / D   another holder takes a copy of the object / drops it
    //   0 / 1   a sweep, expected to free that many objects
    struct Case
    {
        const char* name;
        const char* steps;
    };
    const Case cases[] = {
        { "ReaderOutside", "R1" },
        { "ReaderInside", "ER0L1" },
        { "NestedSections", "EER0L0L1" },
        { "LeftAndEnteredAgain", "ER0LE1L" },
        { "SharedElsewhere", "CR0D1" },
        { "SharedAndReaderInside", "CER0D0L1" },
        { "RetiredAgainInANewerSection", "ERLER0L1" },
    };
    for (const auto& c : cases)
    {
        HandOverReader reader;
        int destroyed = 0;
        {
            RetireList retired (reader);
            auto object = std::make_shared<Tracked> (destroyed);
            std::shared_ptr<Tracked> copy;
            int retiredCount = 0;
            int freedCount = 0;
            for (const char* step = c.steps; *step != 0; ++step)
            {
                switch (*step)
                {
                    case 'E': reader.Enter(); break;
                    case 'L': reader.Leave(); break;
                    case 'R':
                        retired.Retire (object);
                        retiredCount = 1;
                        break;
                    case 'C': copy = object; break;
                    case 'D': copy.reset(); break;
                    default:
                    {
                        object.reset(); // the hand-over's reference went with the exchange
                        const int expected = *step - '0';
                        EXPECT_EQ (retired.CollectGarbage(), expected) << c.name << " at step " << (step - c.steps);
                        freedCount += expected;
                        EXPECT_EQ (destroyed, freedCount) << c.name;
                        EXPECT_EQ (retired.GetCount(), retiredCount - freedCount) << c.name;
                        break;
                    }
                }
            }
            EXPECT_FALSE (reader.IsReading()) << c.name << ": every section was closed";
        }
        EXPECT_EQ (destroyed, 1) << c.name << ": freed once";
    }
}

TEST (HandOver, PublishReadShareAndExchange)
{
    HandOverReader reader;
    RetireList retired (reader);
    int destroyed = 0;
    HandOver<Tracked> handOver;
    EXPECT_FALSE (handOver.HasObject());
    EXPECT_EQ (handOver.Share(), nullptr);

    auto first = std::make_shared<Tracked> (destroyed);
    Tracked* const firstRaw = first.get();
    handOver.Publish (std::move (first), retired);
    EXPECT_EQ (retired.GetCount(), 0) << "replacing nothing retires nothing";
    EXPECT_TRUE (handOver.HasObject());
    {
        const HandOverReader::Section section (reader);
        EXPECT_EQ (handOver.Read(), firstRaw);
    }
    EXPECT_EQ (handOver.GetOwnPublication(), firstRaw);

    // Publishing the current object again replaces nothing.
    EXPECT_EQ (handOver.Exchange (handOver.Share()), nullptr);

    // A replaced object waits in the list while a reader section that may hold it is open.
    auto shared = handOver.Share();
    reader.Enter();
    handOver.Publish (std::make_shared<Tracked> (destroyed), retired);
    EXPECT_TRUE (retired.Contains (firstRaw));
    EXPECT_NE (handOver.Read(), firstRaw);
    shared.reset();
    EXPECT_EQ (retired.CollectGarbage(), 0);
    reader.Leave();
    EXPECT_EQ (retired.CollectGarbage(), 1);
    EXPECT_EQ (destroyed, 1);
    EXPECT_FALSE (retired.Contains (firstRaw));

    // Exchange hands the replaced object to the caller, who retires it elsewhere.
    auto replaced = handOver.Exchange (nullptr);
    ASSERT_NE (replaced, nullptr);
    EXPECT_FALSE (handOver.HasObject());
    EXPECT_EQ (destroyed, 1);
    replaced.reset();
    EXPECT_EQ (destroyed, 2);
}

// --- Threads ---------------------------------------------------------------------------------

// A published object: its values carry a checksum, and its destructor poisons them. The memory
// stays in the test's pool after destruction, so a reader that reaches a destroyed object reads
// the poison (and ThreadSanitizer sees the destructor's writes race its reads).
struct Payload
{
    static constexpr int kValues = 30;
    static constexpr std::uint64_t kPoison = 0xDEADDEADDEADDEADull;

    explicit Payload (std::uint64_t serialToUse) : serial (serialToUse)
    {
        for (int i = 0; i < kValues; ++i)
            values[i] = serial * 1000003u + static_cast<std::uint64_t> (i) * 7919u;
        checksum = Sum();
    }
    ~Payload()
    {
        for (auto& v : values)
            v = kPoison;
        serial = kPoison;
    }
    std::uint64_t Sum() const noexcept
    {
        std::uint64_t sum = serial;
        for (auto v : values)
            sum = sum * 31u + v;
        return sum;
    }
    bool Intact() const noexcept { return serial != kPoison && checksum == Sum(); }

    std::uint64_t serial;
    std::uint64_t values[kValues];
    std::uint64_t checksum;
};

// Keeps every payload's memory for the whole test and counts destructions by thread.
class PayloadPool
{
public:
    explicit PayloadPool (int capacity) : storage (static_cast<size_t> (capacity)) {}

    std::shared_ptr<Payload> Make (std::uint64_t serial)
    {
        void* place = &storage[static_cast<size_t> (serial)];
        return std::shared_ptr<Payload> (new (place) Payload (serial), [this] (Payload* p) {
            p->~Payload();
            if (std::this_thread::get_id() == messageThread)
                onMessageThread.fetch_add (1);
            else
                elsewhere.fetch_add (1);
        });
    }

    std::thread::id messageThread = std::this_thread::get_id();
    std::atomic<int> onMessageThread { 0 };
    std::atomic<int> elsewhere { 0 };

private:
    struct alignas (Payload) Slot
    {
        unsigned char bytes[sizeof (Payload)];
    };
    std::vector<Slot> storage;
};

TEST (HandOver, ReaderNeverSeesAFreedOrTornObjectAndOnlyTheMessageThreadFrees)
{
    // A loader thread publishes payloads one after the other, an audio thread reads the current
    // one in block-long sections, a panel thread takes shared references now and then, and this
    // thread (the message thread) sweeps the retire list.
    constexpr int kPublications = 3000;
    PayloadPool pool (kPublications + 1);
    HandOverReader reader;
    RetireList retired (reader);
    HandOver<Payload> handOver (pool.Make (0));

    std::atomic<bool> loaderDone { false };
    std::atomic<bool> stop { false };
    // Relaxed: the block count only paces the loader; it must not order the threads' accesses.
    std::atomic<int> audioBlocks { 0 };
    std::thread loader ([&] {
        while (audioBlocks.load (std::memory_order_relaxed) == 0)
            std::this_thread::yield();
        // Publications land before, inside and after the audio thread's sections.
        for (int serial = 1; serial <= kPublications; ++serial)
        {
            handOver.Publish (pool.Make (static_cast<std::uint64_t> (serial)), retired);
            std::this_thread::yield();
        }
        loaderDone = true;
    });

    int audioBroken = 0;
    int audioBackwards = 0;
    std::thread audio ([&] {
        std::uint64_t last = 0;
        while (! stop.load())
        {
            const HandOverReader::Section block (reader);
            const Payload* p = handOver.Read();
            // Work on the object for a while, as a block does, checking it throughout; the
            // yield lets the loader and the sweep run in the middle of the block.
            for (int pass = 0; pass < 4; ++pass)
            {
                if (p == nullptr || ! p->Intact())
                    ++audioBroken;
                if (pass == 1)
                    std::this_thread::yield();
            }
            if (p != nullptr && p->serial < last)
                ++audioBackwards;
            if (p != nullptr)
                last = p->serial;
            audioBlocks.fetch_add (1, std::memory_order_relaxed);
        }
    });

    int panelReads = 0;
    int panelBroken = 0;
    std::thread panel ([&] {
        while (! stop.load())
        {
            const auto held = handOver.Share(); // never empty here
            if (! held->Intact())
                ++panelBroken;
            ++panelReads;
            std::this_thread::yield(); // hold it across some publications
            if (! held->Intact())
                ++panelBroken;
        }
    });

    while (! loaderDone.load())
    {
        retired.CollectGarbage();
        std::this_thread::yield();
    }
    loader.join();
    // Let the readers run on the last publication for a moment.
    for (int i = 0; i < 50; ++i)
    {
        retired.CollectGarbage();
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    panel.join();
    retired.CollectGarbage();

    EXPECT_GT (audioBlocks.load(), 0);
    EXPECT_GT (panelReads, 0);
    EXPECT_EQ (audioBroken, 0) << "the audio thread saw a destroyed or torn object";
    EXPECT_EQ (audioBackwards, 0) << "publications reach the reader in order";
    EXPECT_EQ (panelBroken, 0) << "a shared reference kept its object alive";
    EXPECT_EQ (retired.GetCount(), 0) << "once the readers are done, the sweep frees everything";
    EXPECT_EQ (pool.elsewhere.load(), 0) << "only the message thread's sweep destroys";
    EXPECT_EQ (pool.onMessageThread.load(), kPublications) << "every replaced payload, none twice";
    ASSERT_NE (handOver.Share(), nullptr);
    EXPECT_EQ (handOver.Share()->serial, static_cast<std::uint64_t> (kPublications));
}
} // namespace hand_over_tests
