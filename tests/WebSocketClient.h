#pragma once

// A real WebSocket client for the tests: websocketpp on its own I/O thread, connecting to the
// server under test on this computer. Everything it received, how it closed and whether it
// opened is read with waits that end on the event, limited only against a hang (kHangLimit).
// (Built as C++17 apart, as websocketpp needs.)

#include "tests/Waits.h"

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
class WebSocketClient
{
public:
    // Connects to ws://host:port/ (host "127.0.0.1" or "[::1]"), sending the Origin when given.
    WebSocketClient (const std::string& host, int port, const std::string& origin = {});
    ~WebSocketClient();

    // True once open; false when it failed or closed first (or after the time-out).
    bool WaitOpen (int ms = kHangLimitMs);
    // True when the server refused or closed it within the time. The client's own opening
    // handshake waits twice the hang limit, so a true answer within the limit is the server's.
    bool WaitRefused (int ms = kHangLimitMs);
    // The close code the server sent, or -1 when none came within the time.
    int WaitClosed (int ms = kHangLimitMs);
    // Waits until at least `count` texts arrived; answers them.
    std::vector<std::string> WaitTexts (std::size_t count, int ms = kHangLimitMs);
    void Send (const std::string& text);
    // Whether the connect failed in the socket itself (the system refused it: nothing listens
    // at the port), rather than by the server's answer or a handshake time-out.
    bool ConnectionRefused() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace tonvexa::test
