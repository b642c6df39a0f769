#pragma once

// A real WebSocket client for the tests: websocketpp on its own I/O thread, connecting to the
// server under test on this computer. Everything it received, how it closed and whether it
// opened is read with bounded waits. (Built as C++17 apart, as websocketpp needs.)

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
    bool WaitOpen (int ms = 5000);
    // True when the server refused or closed it within the time.
    bool WaitRefused (int ms = 5000);
    // The close code the server sent, or -1 when none came within the time.
    int WaitClosed (int ms = 5000);
    // Waits until at least `count` texts arrived; answers them.
    std::vector<std::string> WaitTexts (std::size_t count, int ms = 5000);
    void Send (const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace tonvexa::test
