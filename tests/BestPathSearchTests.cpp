// The best-path search on a toy state: cutting a short list of integers into segments of at
// most maxLength items, each segment costing (sum - target)² + 1 unless a case sets its cost,
// so the cheapest cut is known by dynamic programming.

#include "livetracks/BestPathSearch.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace best_path_tests
{
struct Segment;

struct Toy
{
    std::vector<int> values;
    int target = 10;
    int maxLength = 3;
    int copies = 1;              // each successor offered this many times
    bool longestFirst = false;   // offer longer segments first
    int wall = -1;               // no segment may hold this index
    bool offerItself = false;    // each segment also offers its own state first
    std::map<std::pair<int, int>, float> costs;     // per segment, overriding the formula
    std::map<std::pair<int, int>, float> estimates; // h per segment, 0 otherwise
    mutable std::vector<bool> pushes;               // what PushSuccessor answered

    float Cost(int first, int last) const
    {
        const auto set = costs.find({first, last});
        if (set != costs.end())
            return set->second;
        int sum = 0;
        for (int i = first; i <= last; ++i)
            sum += values[static_cast<std::size_t>(i)];
        return static_cast<float>((sum - target) * (sum - target) + 1);
    }
};

// One segment [first, last]; (-1, -1) stands before the list.
struct Segment
{
    const Toy* toy = nullptr;
    int first = -1;
    int last = -1;

    bool IsGoal() const { return toy != nullptr && last == static_cast<int>(toy->values.size()) - 1; }
    bool SameState(const Segment& other) const { return first == other.first && last == other.last; }
    float Estimate(const Segment&) const
    {
        const auto h = toy->estimates.find({first, last});
        return h == toy->estimates.end() ? 0.0f : h->second;
    }
    float StepCost(const Segment& next) const { return toy->Cost(next.first, next.last); }
    // The segments that follow this one, in the order they are offered.
    std::vector<Segment> Successors() const
    {
        std::vector<Segment> next;
        if (toy->offerItself && first >= 0)
            next.push_back(*this);
        const int n = static_cast<int>(toy->values.size());
        for (int k = 0; k < toy->maxLength; ++k)
        {
            const int length = toy->longestFirst ? toy->maxLength - k : k + 1;
            const Segment s{toy, last + 1, last + length};
            if (s.last >= n || (toy->wall >= s.first && toy->wall <= s.last))
                continue;
            for (int c = 0; c < toy->copies; ++c)
                next.push_back(s);
        }
        return next;
    }

    void AddSuccessors(BestPathSearch<Segment>& search) const
    {
        for (const Segment& next : Successors())
            toy->pushes.push_back(search.PushSuccessor(next));
    }
};

// The same segment with a hash, so that the search finds same-state nodes through its index.
// The hash has few values on purpose: different segments share them.
struct HashedSegment
{
    Segment segment;

    bool IsGoal() const { return segment.IsGoal(); }
    bool SameState(const HashedSegment& other) const { return segment.SameState(other.segment); }
    float Estimate(const HashedSegment& goal) const { return segment.Estimate(goal.segment); }
    float StepCost(const HashedSegment& next) const { return segment.StepCost(next.segment); }
    std::size_t Hash() const { return static_cast<std::size_t>((segment.first + 2) * 31 + segment.last + 1) % 7; }
    void AddSuccessors(BestPathSearch<HashedSegment>& search) const
    {
        for (const Segment& next : segment.Successors())
            search.PushSuccessor(HashedSegment{next});
    }
};
static_assert(BestPathSearch<HashedSegment>::kIndexed && !BestPathSearch<Segment>::kIndexed);

std::string Name(const Segment& s)
{
    return "(" + std::to_string(s.first) + "," + std::to_string(s.last) + ")";
}

// The chain from the start, read through PathStart and PathNext.
std::string Chain(BestPathSearch<Segment>& search)
{
    std::string chain;
    for (const Segment* s = search.PathStart(); s != nullptr; s = search.PathNext())
        chain += Name(*s);
    return chain;
}

// The cheapest cost of cutting values[0 .. n - 1], by dynamic programming.
float CheapestCut(const Toy& toy)
{
    const int n = static_cast<int>(toy.values.size());
    std::vector<float> best(static_cast<std::size_t>(n + 1), std::numeric_limits<float>::infinity());
    best[0] = 0.0f;
    for (int end = 1; end <= n; ++end)
        for (int length = 1; length <= toy.maxLength && length <= end; ++length)
            best[static_cast<std::size_t>(end)] = std::min(best[static_cast<std::size_t>(end)],
                                                           best[static_cast<std::size_t>(end - length)]
                                                               + toy.Cost(end - length, end - 1));
    return best[static_cast<std::size_t>(n)];
}

SearchState RunSearch(BestPathSearch<Segment>& search, const Toy& toy, Segment start)
{
    start.toy = &toy;
    search.Begin(start, Segment{&toy, -2, static_cast<int>(toy.values.size()) - 1});
    SearchState state = SearchState::searching;
    for (int steps = 0; state == SearchState::searching && steps < 100000; ++steps)
    {
        state = search.Step();
        EXPECT_TRUE(search.OpenIsHeap());
    }
    return state;
}

// The chain is a cut of the whole list: consecutive segments from the start to the end, where
// the goal node (holding the caller's goal state) stands for the last segment. Every node in
// use is on the chain.
bool ChainCutsTheList(BestPathSearch<Segment>& search, const Toy& toy, float& cost)
{
    const int n = static_cast<int>(toy.values.size());
    cost = 0.0f;
    int expectedFirst = 0;
    const Segment* s = search.PathStart();
    if (s == nullptr || s->last != -1)
        return false;
    int nodes = 1;
    for (s = search.PathNext(); s != nullptr; s = search.PathNext(), ++nodes)
    {
        if (nodes > 100)
            return false;
        const bool goal = s->first == -2;
        const int first = goal ? expectedFirst : s->first;
        if (first != expectedFirst || s->last < first || (goal && s->last != n - 1))
            return false;
        cost += toy.Cost(first, s->last);
        expectedFirst = s->last + 1;
    }
    return expectedFirst == n && nodes == search.NodesInUse();
}
} // namespace best_path_tests

TEST(BestPathSearch, FindsTheCheapestCut)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    BestPathSearch<Segment> search;
    EXPECT_EQ(search.PoolSize(), 100000);
    EXPECT_EQ(search.NodesInUse(), 0);
    ASSERT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    float cost = 0.0f;
    EXPECT_TRUE(ChainCutsTheList(search, toy, cost));
    EXPECT_FLOAT_EQ(cost, CheapestCut(toy));
    EXPECT_EQ(search.GoalNode()->state.first, -2) << "the goal node keeps the caller's goal state";
    EXPECT_EQ(search.Step(), SearchState::succeeded) << "an end state is final";
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
    EXPECT_EQ(search.PathStart(), nullptr);
}

TEST(BestPathSearch, StartAlreadyAGoal)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {4, 6};
    BestPathSearch<Segment> search;
    search.Begin(Segment{&toy, 0, 1}, Segment{&toy, -2, 1});
    EXPECT_EQ(search.Step(), SearchState::succeeded);
    EXPECT_EQ(search.StartNode()->child, nullptr) << "the start node has no child";
    EXPECT_EQ(Chain(search), "(0,1)");
    EXPECT_EQ(search.NodesInUse(), 2) << "start and goal";
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
}

TEST(BestPathSearch, OpenListExhausted)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {1, 2, 3, 4, 5, 6};
    toy.maxLength = 2;
    toy.wall = 3; // segments of at most two cannot step over index 3
    BestPathSearch<Segment> search;
    EXPECT_EQ(RunSearch(search, toy, Segment{}), SearchState::failed);
    EXPECT_EQ(search.NodesInUse(), 0) << "every node back in the pool";
    EXPECT_EQ(search.OpenCount(), 0u);
    EXPECT_EQ(search.ClosedCount(), 0u);
    EXPECT_EQ(search.Step(), SearchState::failed);
    search.ReleasePath(); // nothing to release after a failure
    EXPECT_EQ(search.NodesInUse(), 0);
}

TEST(BestPathSearch, EqualCostDuplicatesAreDropped)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {1, 2, 3, 4, 5};
    toy.copies = 2;
    BestPathSearch<Segment> search;
    search.Begin(Segment{&toy}, Segment{&toy, -2, 4});
    EXPECT_EQ(search.Step(), SearchState::searching);
    EXPECT_EQ(search.OpenCount(), 3u) << "(0,0), (0,1) and (0,2) once each";
    EXPECT_EQ(search.NodesInUse(), 5) << "start (closed), goal and three open nodes";
    EXPECT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    float cost = 0.0f;
    EXPECT_TRUE(ChainCutsTheList(search, toy, cost));
    EXPECT_FLOAT_EQ(cost, CheapestCut(toy));
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
}

// (2,2) is first reached from (0,1) at g 3 + 10; (1,1), popped later because of its estimate,
// reaches it at g 2 + 10 and replaces the open node.
TEST(BestPathSearch, CheaperReachReplacesAnOpenNode)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {0, 0, 0};
    toy.costs = {{{0, 0}, 1.0f}, {{1, 1}, 1.0f}, {{0, 1}, 3.0f}, {{2, 2}, 10.0f},
                 {{0, 2}, 100.0f}, {{1, 2}, 100.0f}};
    toy.estimates = {{{1, 1}, 5.0f}};
    BestPathSearch<Segment> search;
    ASSERT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    EXPECT_EQ(Chain(search), "(-1,-1)(0,0)(1,1)(-2,2)") << "the goal node ends the chain";
    float cost = 0.0f;
    EXPECT_TRUE(ChainCutsTheList(search, toy, cost));
    EXPECT_FLOAT_EQ(cost, 12.0f);
    EXPECT_EQ(search.NodesInUse(), 4);
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
}

// (2,2) is expanded from (0,1) at g 4 (the estimate of (0,0) holds it back), and reached again
// from (1,1) at g 3: the closed node is replaced, and so is its open child (3,3).
TEST(BestPathSearch, CheaperReachReplacesAClosedNode)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {0, 0, 0, 0};
    toy.maxLength = 2;
    toy.costs = {{{0, 0}, 1.0f}, {{0, 1}, 3.0f}, {{1, 1}, 1.0f}, {{2, 2}, 1.0f},
                 {{3, 3}, 100.0f}, {{1, 2}, 100.0f}, {{2, 3}, 200.0f}};
    toy.estimates = {{{0, 0}, 50.0f}};
    BestPathSearch<Segment> search;
    ASSERT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    EXPECT_EQ(Chain(search), "(-1,-1)(0,0)(1,1)(2,2)(-2,3)");
    float cost = 0.0f;
    EXPECT_TRUE(ChainCutsTheList(search, toy, cost));
    EXPECT_FLOAT_EQ(cost, 103.0f);
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
}

TEST(BestPathSearch, PushSuccessorOnAnEmptyPool)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {1, 2, 3, 4};
    BestPathSearch<Segment> search(3);
    search.Begin(Segment{&toy}, Segment{&toy, -2, 3});
    EXPECT_EQ(search.NodesInUse(), 2);
    search.Step();
    EXPECT_EQ(toy.pushes, (std::vector<bool>{true, false, false})) << "one node was left";
    EXPECT_EQ(search.NodesInUse(), 3);

    BestPathSearch<Segment> tooSmall(1);
    tooSmall.Begin(Segment{&toy}, Segment{&toy, -2, 3});
    EXPECT_EQ(tooSmall.GetState(), SearchState::failed) << "no room for start and goal";
    EXPECT_EQ(tooSmall.NodesInUse(), 0);
}

// With pools too small for the whole search, successors are dropped: each search fails with
// every node returned, or finds a chain that still cuts the whole list, which releases whole.
// Offering longer segments first lets a dropped re-reach leave a node below a replaced one.
TEST(BestPathSearch, SmallPoolsDropSuccessorsButKeepChainsWhole)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    toy.longestFirst = true;
    toy.estimates = {{{0, 0}, 30.0f}, {{0, 2}, 25.0f}, {{3, 3}, 12.0f}, {{1, 2}, 40.0f}, {{4, 6}, 9.0f}};
    int succeeded = 0;
    int failed = 0;
    for (int pool = 2; pool <= 80; ++pool)
    {
        BestPathSearch<Segment> search(pool);
        const SearchState state = RunSearch(search, toy, Segment{});
        if (state == SearchState::failed)
        {
            ++failed;
            EXPECT_EQ(search.NodesInUse(), 0) << "pool " << pool;
            continue;
        }
        ++succeeded;
        float cost = 0.0f;
        EXPECT_TRUE(ChainCutsTheList(search, toy, cost)) << "pool " << pool << ": " << Chain(search);
        search.ReleasePath();
        EXPECT_EQ(search.NodesInUse(), 0) << "pool " << pool;
    }
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

// Found by a randomised search over toys: with 13 nodes, a closed node is replaced after its
// child was pushed, and the child's own re-reach is then dropped for want of a node. The child
// hangs below the replacement, so the chain found still cuts the whole list and nothing else
// stays in use; had it kept its parent, the chain would run through a node the pool had handed
// out again (this case then fails).
TEST(BestPathSearch, ANodeBelowAReplacedOneFollowsTheReplacement)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {7, 9, 9, 1, 6, 4, 1};
    toy.maxLength = 2;
    toy.estimates = {{{0, 0}, 49.0f}, {{0, 2}, 25.0f}, {{1, 3}, 48.0f}, {{2, 3}, 21.0f},
                     {{3, 5}, 14.0f}, {{4, 4}, 10.0f}, {{5, 6}, 16.0f}};
    BestPathSearch<Segment> search(13);
    ASSERT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    float cost = 0.0f;
    EXPECT_TRUE(ChainCutsTheList(search, toy, cost)) << Chain(search);
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
}

TEST(BestPathSearch, ASearchObjectCanBeginAgain)
{
    using namespace best_path_tests;
    Toy toy;
    toy.values = {2, 8, 5, 5, 1, 9};
    BestPathSearch<Segment> search;
    ASSERT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    // The chain is not released: beginning again returns it to the pool first.
    ASSERT_EQ(RunSearch(search, toy, Segment{}), SearchState::succeeded);
    float cost = 0.0f;
    EXPECT_TRUE(ChainCutsTheList(search, toy, cost));
    EXPECT_FLOAT_EQ(cost, CheapestCut(toy));
    search.ReleasePath();
    EXPECT_EQ(search.NodesInUse(), 0);
}

// On random toys (segments offering themselves among them, so that a state can be closed
// twice, and pools small enough to drop successors), the search with the hash index takes the
// same steps as the one that scans its lists: the same counts after every step, the same end
// and the same chain.
TEST(BestPathSearch, AHashIndexFindsWhatTheScansFind)
{
    using namespace best_path_tests;
    std::mt19937 random(20240611u);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int succeeded = 0;
    int failed = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        Toy toy;
        const int n = pick(2, 12);
        for (int i = 0; i < n; ++i)
            toy.values.push_back(pick(0, 9));
        toy.maxLength = pick(1, 4);
        toy.copies = pick(1, 2);
        toy.longestFirst = pick(0, 1) == 1;
        toy.offerItself = pick(0, 3) == 0;
        toy.wall = pick(0, 5) == 0 ? pick(0, n - 1) : -1;
        for (int k = pick(0, 6); k > 0; --k)
        {
            const int first = pick(0, n - 1);
            const int last = std::min(n - 1, first + pick(0, 3));
            if (pick(0, 1) == 0)
                toy.estimates[{first, last}] = static_cast<float>(pick(0, 50));
            else
                toy.costs[{first, last}] = static_cast<float>(pick(0, 20));
        }
        const int pool = pick(0, 2) == 0 ? 5000 : pick(2, 40); // 5000 never runs out here

        BestPathSearch<Segment> plain(pool);
        BestPathSearch<HashedSegment> hashed(pool);
        const Segment goal{&toy, -2, n - 1};
        plain.Begin(Segment{&toy}, goal);
        hashed.Begin(HashedSegment{Segment{&toy}}, HashedSegment{goal});
        SearchState state = plain.GetState();
        for (int steps = 0; state == SearchState::searching && steps < 10000; ++steps)
        {
            state = plain.Step();
            ASSERT_EQ(hashed.Step(), state) << "trial " << trial << " step " << steps;
            ASSERT_EQ(hashed.NodesInUse(), plain.NodesInUse()) << "trial " << trial << " step " << steps;
            ASSERT_EQ(hashed.OpenCount(), plain.OpenCount()) << "trial " << trial << " step " << steps;
            ASSERT_EQ(hashed.ClosedCount(), plain.ClosedCount()) << "trial " << trial << " step " << steps;
        }
        ASSERT_NE(state, SearchState::searching) << "trial " << trial;
        if (state == SearchState::failed)
        {
            ++failed;
            continue;
        }
        ++succeeded;
        std::string hashedChain;
        for (const HashedSegment* s = hashed.PathStart(); s != nullptr; s = hashed.PathNext())
            hashedChain += Name(s->segment);
        EXPECT_EQ(hashedChain, Chain(plain)) << "trial " << trial;
        hashed.ReleasePath();
        plain.ReleasePath();
        EXPECT_EQ(hashed.NodesInUse(), 0);
    }
    EXPECT_GT(succeeded, 100);
    EXPECT_GT(failed, 10);
}
