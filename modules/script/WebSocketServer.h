#pragma once

// The WebSocket server under the script module: it accepts browser pages on this computer,
// queues their texts for the audio thread and sends them the broadcast texts the audio thread
// queues. Everything websocketpp does runs on the one thread that calls run(); the audio
// thread only pushes into and pops from fixed rings, so it never waits for the network, the
// server thread or a lock.
//
// Who may talk to it: peers on the loopback addresses (127.0.0.0/8, ::1, and IPv4 loopback
// mapped into IPv6), and, with the "websocket lan" preference, peers on private and link-local
// addresses; pages whose Origin is absent, "null", a file: page or http on localhost,
// 127.0.0.1 or [::1]. Client texts longer than 1,024 bytes are dropped.

#include "framework/BoundedMpscQueue.h"
#include "modules/script/ScriptLimits.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One client text as it crosses from the server thread to the audio thread.
struct ClientText
{
    std::uint32_t length = 0;
    char bytes[ScriptLimits::kClientTextBytes];

    std::string_view View() const noexcept { return { bytes, length }; }
};

// One broadcast text as it crosses from the audio thread to the server thread.
struct BroadcastText
{
    std::uint32_t length = 0;
    char bytes[ScriptLimits::kBroadcastBytes];
};

// The server interface with its queue of received texts.
class AbstractSocketServer
{
public:
    AbstractSocketServer();
    AbstractSocketServer (const AbstractSocketServer&) = delete;
    AbstractSocketServer& operator= (const AbstractSocketServer&) = delete;
    virtual ~AbstractSocketServer();

    // [server thread] Runs until the server has no more work (after stop); false when it could
    // not run (it is not listening, or the endpoint failed).
    virtual bool run() = 0;
    // [releasing thread] Stops accepting, closes every connection with "going away" and lets
    // run() return once they are closed.
    virtual void stop() = 0;
    // [audio] Queues the text for every open connection; false (dropped and counted) when the
    // ring is full.
    bool broadcast (const BroadcastText& text) noexcept;

    // [audio] Takes the oldest queued client text; false when there is none.
    bool PopMessage (ClientText& out) noexcept;
    // [server thread] Queues a client text; false (dropped and counted) when it is longer than
    // 1,024 bytes or the ring is full.
    bool PushMessage (std::string_view text) noexcept;

    // [any] Client texts queued and not yet taken (exact while no one pushes or pops).
    int QueuedMessages() const noexcept { return messages->GetNumReady(); }
    // [any] Client texts and broadcasts dropped so far.
    std::uint64_t DroppedMessages() const noexcept { return droppedMessages.load (std::memory_order_relaxed); }
    std::uint64_t DroppedBroadcasts() const noexcept { return droppedBroadcasts.load (std::memory_order_relaxed); }

protected:
    // [server thread] The oldest queued broadcast; false when there is none.
    bool PopBroadcast (BroadcastText& out) noexcept;

private:
    std::unique_ptr<BoundedMpscQueue<ClientText, ScriptLimits::kClientTextSlots>> messages;
    std::unique_ptr<BoundedMpscQueue<BroadcastText, ScriptLimits::kBroadcastSlots>> broadcasts;
    std::atomic<std::uint64_t> droppedMessages { 0 };
    std::atomic<std::uint64_t> droppedBroadcasts { 0 };
};

// The only implementation: websocketpp over Boost.Asio, listening on the IPv6 any-address
// (which takes IPv4 clients too).
class WebSocketServer final : public AbstractSocketServer
{
public:
    // [message or loader] Listens at the port (kAnyFreePort: one the system picks); a failed
    // listen leaves a server that does not run, with ListenError() saying why.
    static std::unique_ptr<WebSocketServer> Create (int port, bool allowLan);
    ~WebSocketServer() override;

    bool run() override;
    void stop() override;
    // [any] Ends a running run() at once, open connections or not (after stop() did not).
    void Halt() noexcept;

    // [any] Whether listening succeeded, why not, and the port listened on (0 when not).
    bool IsListening() const noexcept { return listening; }
    const std::string& ListenError() const noexcept { return listenError; }
    int LocalPort() const noexcept { return localPort; }
    // [any] Connections open now.
    int ConnectionCount() const noexcept { return connectionCount.load(); }
    // [any] Whether new connections are still accepted.
    bool IsAccepting() const noexcept { return accepting.load(); }

private:
    WebSocketServer();
    struct Impl;
    std::unique_ptr<Impl> impl;
    bool listening = false;
    std::string listenError;
    int localPort = 0;
    std::atomic<int> connectionCount { 0 };
    std::atomic<bool> accepting { false };
};

// [any] Whether a peer at this address may connect (an address that does not parse may not).
bool IsAllowedPeer (std::string_view address, bool allowLan);
// [any] Whether a page with this Origin header may connect (empty: no header). "null" is
// allowed: the HTML app is opened from a local file, whose pages browsers send as "null".
bool IsAllowedOrigin (std::string_view origin);

// [any] Reads a client text of the form name=number: the name is the part before the first
// "=", the value the number after the last one (leading blanks and a sign allowed, as much of
// a number as there is, 0 when none). False (nothing set) without "=" or with an empty name.
bool ReadClientMessage (std::string_view text, std::string_view& name, double& value) noexcept;
