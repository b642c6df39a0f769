#pragma once

// A thin IPv4 UDP socket over the POSIX calls, for the network sender and its receiver. The
// destination travels as one 64-bit word (a valid bit, the IPv4 address, the port) so the
// thread that edits an address can publish it to the audio thread with one atomic store;
// sending never resolves names and never waits.

#include <cstdint>
#include <optional>
#include <string>

namespace UdpAddress
{
// [any] A numeric dotted IPv4 address ("192.168.1.20": four numbers 0..255 of at most three
// digits, nothing else) in host byte order; nothing for any other text.
std::optional<std::uint32_t> ParseIPv4 (const std::string& text) noexcept;
// [any] The destination word: bit 48 set (valid), bits 16..47 the address, bits 0..15 the port.
std::uint64_t Pack (std::uint32_t address, int port) noexcept;
inline bool IsValid (std::uint64_t word) noexcept { return (word >> 48) & 1u; }
inline std::uint32_t AddressOf (std::uint64_t word) noexcept { return (std::uint32_t) (word >> 16); }
inline int PortOf (std::uint64_t word) noexcept { return (int) (word & 0xffffu); }
} // namespace UdpAddress

class UdpSocket
{
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    // [message] An IPv4 datagram socket, not blocking, no broadcast, with address reuse unless
    // asked otherwise (a receiver that must own its port alone). False when the system gives
    // none.
    bool Open (bool reuseAddress = true) noexcept;
    // [message] Binds to the port on every local address (0: a port the system picks).
    bool Bind (int port) noexcept;
    // [message] Closes the socket (nothing when closed).
    void Close() noexcept;

    bool IsOpen() const noexcept { return handle >= 0; }
    // [any] The bound local port, 0 when unknown.
    int LocalPort() const noexcept;
    // [message] Sets the kernel's send buffer size (bytes).
    void SetSendBufferSize (int bytes) noexcept;

    // [audio] Sends one datagram to the destination word without waiting: false when the word
    // is not valid, the socket is closed, or the send would block or failed (the datagram is
    // then dropped).
    bool SendTo (std::uint64_t destination, const void* data, int length) noexcept;

    // [any thread; audio only with timeoutMs 0, which neither waits nor locks] Waits at most
    // timeoutMs for one datagram; answers its length (at
    // most capacity bytes are kept) or -1; the sender's port goes to sourcePort when given.
    int Receive (void* buffer, int capacity, int timeoutMs, int* sourcePort = nullptr) noexcept;

private:
    int handle = -1;
};
