#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// A search state that can be hashed: states that are the same state hash alike.
template <class State>
concept HashedSearchState = requires(const State& s) {
    { s.Hash() } -> std::convertible_to<std::size_t>;
};

// Where a best-path search stands.
enum class SearchState
{
    searching,
    succeeded,
    failed
};

// A best-first (A*) search over a user state, the engine of the track annotation passes. Each
// pass makes one search object, begins it with a start and a goal state, steps it until it is
// no longer searching, reads the chain from the start to the goal and throws the object away.
//
// State is a default-constructible value that says which segment of a list it covers (and
// reaches its pass's data through its own members). It provides:
//   bool IsGoal() const                        the state ends the list
//   bool SameState(const State& other) const   the two denote the same segment
//   float Estimate(const State& goal) const    the remaining cost to the goal (h)
//   float StepCost(const State& next) const    the cost from this popped state to a successor
//   void AddSuccessors(BestPathSearch<State>& search) const
//                                              offers each following state by PushSuccessor
//
// Nodes come from one block made (and zeroed) with the object, 100,000 by default, linked
// into a free and a used list; a search never allocates a node by itself. When the pool is
// empty, successors are dropped: the search may then fail or find a chain through the ones
// kept. The open list is a binary heap on f (std::push_heap / std::pop_heap with a greater
// comparison, so the least f is on top; among equal f the heap's order decides).
//
// A state is held at most once in the open and closed lists together: a successor is dropped
// when its state is there already as cheaply, and otherwise replaces the dearer node. Finding
// that node scans both lists linearly, which costs the square of the states a search holds; a
// state that also provides
//   std::size_t Hash() const                   equal for states that are the same state
// is found through a hash index over both lists instead. Both ways find the same node, so the
// search takes the same steps and finds the same chain.
//
// When a goal state is popped, the goal node, holding the goal state given to Begin, takes its
// place at the end of the chain: a pass that needs the last segment itself reads it from the
// node before the goal or gives Begin a goal state that says enough.
//
// Step costs are expected to be non-negative. A state reached again more cheaply replaces the
// earlier node, open or closed; nodes that hung below a replaced closed node then hang below
// its replacement, so a chain never runs through a node that went back to the pool.
//
// A search object belongs to the pass that made it and is used on that pass's thread; every
// function is [any] for that thread. Only the open, closed and successor lists grow.
template <class State>
class BestPathSearch
{
public:
    static constexpr int kDefaultPoolSize = 100000;
    static constexpr bool kIndexed = HashedSearchState<State>;
    static constexpr std::uint8_t kInNoList = 0;
    static constexpr std::uint8_t kInOpen = 1;
    static constexpr std::uint8_t kInClosed = 2;

    struct Node
    {
        Node* parent = nullptr; // the node this one was reached from
        Node* child = nullptr;  // the next node of the found chain
        float g = 0.0f;         // cost from the start
        float h = 0.0f;         // estimated cost to the goal
        float f = 0.0f;         // g + h
        State state{};
        Node* poolPrevious = nullptr; // free or used list
        Node* poolNext = nullptr;
        std::uint8_t list = kInNoList; // which of the open and closed lists holds the node
        std::uint32_t closedOrder = 0; // place in the closed list's expansion order
    };

    explicit BestPathSearch(int poolSize = kDefaultPoolSize)
        : poolSize_(poolSize > 0 ? poolSize : 0), pool_(new Node[static_cast<std::size_t>(poolSize_)]())
    {
        for (int i = 0; i < poolSize_; ++i)
        {
            Node& n = pool_[static_cast<std::size_t>(i)];
            n.poolPrevious = i > 0 ? &pool_[static_cast<std::size_t>(i - 1)] : nullptr;
            n.poolNext = i + 1 < poolSize_ ? &pool_[static_cast<std::size_t>(i + 1)] : nullptr;
        }
        free_ = poolSize_ > 0 ? &pool_[0] : nullptr;
    }

    BestPathSearch(const BestPathSearch&) = delete;
    BestPathSearch& operator=(const BestPathSearch&) = delete;
    ~BestPathSearch() = default;

    // Takes a node for the state and adds it to the successors of the node being expanded;
    // false (nothing added) when the pool is empty.
    bool PushSuccessor(const State& state)
    {
        Node* n = Take();
        if (n == nullptr)
            return false;
        n->state = state;
        successors_.push_back(n);
        return true;
    }

    // Starts a search from start toward goal. Whatever an earlier search left in use (a chain
    // not released) goes back to the pool first. Without two free nodes the search fails.
    void Begin(const State& start, const State& goal)
    {
        ReleaseAll();
        start_ = Take();
        goal_ = Take();
        if (start_ == nullptr || goal_ == nullptr)
        {
            ReleaseAll();
            state_ = SearchState::failed;
            return;
        }
        start_->state = start;
        goal_->state = goal;
        start_->h = start_->state.Estimate(goal_->state);
        start_->f = start_->g + start_->h;
        PushOpen(start_);
        state_ = SearchState::searching;
    }

    // One expansion: pops the node of least f; a goal ends the search with the chain linked,
    // otherwise its successors enter the open list unless a same-state node is already as cheap.
    SearchState Step()
    {
        if (state_ != SearchState::searching)
            return state_;
        if (open_.empty())
        {
            ReleaseAll();
            state_ = SearchState::failed;
            return state_;
        }
        Node* n = PopOpen();
        if (n->state.IsGoal())
        {
            Finish(n);
            return state_;
        }
        Expand(n);
        n->list = kInClosed;
        n->closedOrder = closedCount_++;
        closed_.push_back(n);
        return state_;
    }

    SearchState GetState() const noexcept { return state_; }

    // The start node's state; puts the cursor on the start node. Null before Begin.
    const State* PathStart() noexcept
    {
        cursor_ = start_;
        return cursor_ == nullptr ? nullptr : &cursor_->state;
    }

    // Moves the cursor along the chain; null past the goal.
    const State* PathNext() noexcept
    {
        cursor_ = cursor_ == nullptr ? nullptr : cursor_->child;
        return cursor_ == nullptr ? nullptr : &cursor_->state;
    }

    // After success, returns the chain (start to goal) to the pool.
    void ReleasePath() noexcept
    {
        if (state_ != SearchState::succeeded || start_ == nullptr)
            return;
        for (Node* n = start_; n != nullptr;)
        {
            Node* next = n == goal_ ? nullptr : n->child;
            if (next == nullptr && n != goal_)
                next = goal_; // the start node had no child: start and goal alone
            Give(n);
            n = next;
        }
        start_ = goal_ = cursor_ = nullptr;
    }

    const Node* StartNode() const noexcept { return start_; }
    const Node* GoalNode() const noexcept { return goal_; }
    int NodesInUse() const noexcept { return inUse_; }
    int PoolSize() const noexcept { return poolSize_; }
    std::size_t OpenCount() const noexcept { return open_.size(); }
    std::size_t ClosedCount() const noexcept { return closed_.size(); }

    // Whether the open list is a valid heap (least f on top).
    bool OpenIsHeap() const { return std::is_heap(open_.begin(), open_.end(), GreaterF{}); }

private:
    struct GreaterF
    {
        bool operator()(const Node* a, const Node* b) const noexcept { return a->f > b->f; }
    };

    Node* Take() noexcept
    {
        Node* n = free_;
        if (n == nullptr)
            return nullptr;
        free_ = n->poolNext;
        if (free_ != nullptr)
            free_->poolPrevious = nullptr;
        n->poolPrevious = nullptr;
        n->poolNext = used_;
        if (used_ != nullptr)
            used_->poolPrevious = n;
        used_ = n;
        ++inUse_;
        n->parent = n->child = nullptr;
        n->g = n->h = n->f = 0.0f;
        n->state = State{};
        n->list = kInNoList;
        return n;
    }

    void Give(Node* n) noexcept
    {
        if (n->poolPrevious != nullptr)
            n->poolPrevious->poolNext = n->poolNext;
        else
            used_ = n->poolNext;
        if (n->poolNext != nullptr)
            n->poolNext->poolPrevious = n->poolPrevious;
        n->poolPrevious = nullptr;
        n->poolNext = free_;
        if (free_ != nullptr)
            free_->poolPrevious = n;
        free_ = n;
        --inUse_;
    }

    // Every node in use back to the pool, every list empty.
    void ReleaseAll() noexcept
    {
        while (used_ != nullptr)
            Give(used_);
        open_.clear();
        closed_.clear();
        index_.clear();
        closedCount_ = 0;
        successors_.clear();
        start_ = goal_ = cursor_ = nullptr;
    }

    void PushOpen(Node* n)
    {
        n->list = kInOpen;
        if constexpr (kIndexed)
            index_.emplace(static_cast<std::size_t>(n->state.Hash()), n);
        open_.push_back(n);
        std::push_heap(open_.begin(), open_.end(), GreaterF{});
    }

    Node* PopOpen()
    {
        std::pop_heap(open_.begin(), open_.end(), GreaterF{});
        Node* n = open_.back();
        open_.pop_back();
        n->list = kInNoList; // being expanded: in neither list until it is closed
        return n;
    }

    static Node* ScanForSame(const std::vector<Node*>& list, const State& s) noexcept
    {
        const auto at = std::find_if(list.begin(), list.end(), [&s](const Node* n) { return n->state.SameState(s); });
        return at == list.end() ? nullptr : *at;
    }

    // The node of the open or the closed list that holds the same state as s; null when none.
    Node* FindSame(const State& s, std::uint8_t list) const
    {
        if constexpr (kIndexed)
        {
            // The open list holds a state once; the closed list may hold it twice when a node
            // offered its own state as a successor, and then the earlier one is found.
            Node* found = nullptr;
            const auto [first, last] = index_.equal_range(static_cast<std::size_t>(s.Hash()));
            for (auto at = first; at != last; ++at)
            {
                Node* const candidate = at->second;
                if (candidate->list == list && candidate->state.SameState(s)
                    && (found == nullptr || candidate->closedOrder < found->closedOrder))
                    found = candidate;
            }
            return found;
        }
        else
            return ScanForSame(list == kInOpen ? open_ : closed_, s);
    }

    // Takes a node out of the index and back to the pool (its list entry is the caller's).
    void Drop(Node* n) noexcept
    {
        if constexpr (kIndexed)
        {
            const auto [first, last] = index_.equal_range(static_cast<std::size_t>(n->state.Hash()));
            for (auto at = first; at != last; ++at)
                if (at->second == n)
                {
                    index_.erase(at);
                    break;
                }
        }
        Give(n);
    }

    void Expand(Node* n)
    {
        successors_.clear();
        n->state.AddSuccessors(*this);
        for (Node* s : successors_)
        {
            const float g = n->g + n->state.StepCost(s->state);
            Node* const open = FindSame(s->state, kInOpen);
            if (open != nullptr && open->g <= g)
            {
                Give(s);
                continue;
            }
            Node* const closed = FindSame(s->state, kInClosed);
            if (closed != nullptr && closed->g <= g)
            {
                Give(s);
                continue;
            }
            s->parent = n;
            s->g = g;
            s->h = s->state.Estimate(goal_->state);
            s->f = s->g + s->h;
            if (closed != nullptr)
            {
                // The dearer node may already be the parent of others: they follow the cheaper
                // one, so no chain ever runs through a node returned to the pool.
                Reparent(closed, s);
                closed_.erase(std::find(closed_.begin(), closed_.end(), closed));
                Drop(closed);
            }
            if (open != nullptr)
            {
                open_.erase(std::find(open_.begin(), open_.end(), open));
                Drop(open);
                std::make_heap(open_.begin(), open_.end(), GreaterF{});
            }
            PushOpen(s);
        }
        successors_.clear();
    }

    void Reparent(const Node* from, Node* to) noexcept
    {
        for (Node* node : open_)
            if (node->parent == from)
                node->parent = to;
        for (Node* node : closed_)
            if (node->parent == from)
                node->parent = to;
    }

    // n holds a goal state: the caller's goal node stands in its place at the end of the chain.
    void Finish(Node* n)
    {
        goal_->parent = n->parent;
        if (n != start_)
        {
            const bool atStart = n->state.SameState(start_->state);
            Give(n);
            if (!atStart)
                for (Node* at = goal_; at != start_ && at->parent != nullptr; at = at->parent)
                    at->parent->child = at;
        }
        for (Node* off : open_)
            if (off->child == nullptr)
                Give(off);
        for (Node* off : closed_)
            if (off->child == nullptr)
                Give(off);
        open_.clear();
        closed_.clear();
        index_.clear();
        closedCount_ = 0;
        state_ = SearchState::succeeded;
    }

    int poolSize_;
    std::unique_ptr<Node[]> pool_;
    Node* free_ = nullptr;
    Node* used_ = nullptr;
    int inUse_ = 0;

    std::vector<Node*> open_;   // binary heap on f
    std::vector<Node*> closed_; // in expansion order
    std::unordered_multimap<std::size_t, Node*> index_; // the nodes of both lists, by state hash
    std::uint32_t closedCount_ = 0;
    std::vector<Node*> successors_;
    SearchState state_ = SearchState::failed;
    Node* start_ = nullptr;
    Node* goal_ = nullptr;
    Node* cursor_ = nullptr;
};
