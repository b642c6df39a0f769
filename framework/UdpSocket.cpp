/*
 * Wraps one non-blocking IPv4 datagram descriptor and turns dotted text into the packed
 * destination word that sending takes. Open has to succeed first, because the binding, sending and
 * receiving calls refuse a negative handle. Addresses and ports stay in host byte order in this
 * interface and are swapped only where a socket address is filled or read.
 */
#include "framework/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UdpAddress
{
std::optional<std::uint32_t> ParseIPv4 (const std::string& text) noexcept
{
    std::uint32_t address = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4)
    {
        int digits = 0;
        std::uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4)
        {
            value = value * 10 + (std::uint32_t) (text[i] - '0');
            ++digits;
            ++i;
        }
        // The digit loop admits a fourth digit so that it is refused here, which also keeps value
        // at 9999 or less. Leading zeros stay decimal: "010" reads as 10.
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        ++parts;
        if (parts < 4)
        {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

std::uint64_t Pack (std::uint32_t address, int port) noexcept
{
    // The valid bit keeps address 0 with port 0 distinct from a zero word. The mask stops a large
    // port from spilling into the address bits: 65536 becomes 0.
    return (std::uint64_t { 1 } << 48) | ((std::uint64_t) address << 16) | (std::uint64_t) (port & 0xffff);
}
} // namespace UdpAddress

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open (bool reuseAddress) noexcept
{
    // Reopening gives up the previous descriptor together with its binding and options.
    Close();
    handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    const int on = 1;
    // Address reuse has to be set before Bind to affect it.
    if (reuseAddress)
        ::setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return true;
}

bool UdpSocket::Bind (int port) noexcept
{
    if (handle < 0)
        return false;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl (INADDR_ANY);
    local.sin_port = htons ((std::uint16_t) port);
    return ::bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof local) == 0;
}

void UdpSocket::Close() noexcept
{
    if (handle >= 0)
        ::close (handle);
    handle = -1;
}

int UdpSocket::LocalPort() const noexcept
{
    if (handle < 0)
        return 0;
    // Asking the system also finds the port it picked after Bind (0).
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return 0;
    return ntohs (local.sin_port);
}

void UdpSocket::SetSendBufferSize (int bytes) noexcept
{
    if (handle >= 0)
        ::setsockopt (handle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool UdpSocket::SendTo (std::uint64_t destination, const void* data, int length) noexcept
{
    if (handle < 0 || ! UdpAddress::IsValid (destination) || length <= 0)
        return false;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl (UdpAddress::AddressOf (destination));
    to.sin_port = htons ((std::uint16_t) UdpAddress::PortOf (destination));
    const auto sent = ::sendto (handle, data, (size_t) length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*> (&to), sizeof to);
    // A failed send gives -1, which can't equal length because that is positive here.
    return sent == length;
}

int UdpSocket::Receive (void* buffer, int capacity, int timeoutMs, int* sourcePort) noexcept
{
    if (handle < 0 || capacity <= 0)
        return -1;
    pollfd wait { handle, POLLIN, 0 };
    // Zero means the time ran out and a negative result an error, including a signal that cuts the
    // wait short. A negative timeoutMs waits without limit.
    if (::poll (&wait, 1, timeoutMs) <= 0)
        return -1;
    sockaddr_in from {};
    socklen_t length = sizeof from;
    // MSG_DONTWAIT keeps this from blocking if the datagram poll announced is gone. An empty
    // datagram gives 0, not -1.
    const auto received = ::recvfrom (handle, buffer, (size_t) capacity, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*> (&from), &length);
    if (received < 0)
        return -1;
    if (sourcePort != nullptr)
        *sourcePort = ntohs (from.sin_port);
    return (int) received;
}
