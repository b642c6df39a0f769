/*
 * Sends a block's voices and audio to one UDP destination while passing both through. On the
 * drawing thread, SetAddress parses the address and packs it with the port into one atomic word;
 * the audio thread takes that word in ObserveFrame, and ProcessAudio sends to the copy.
 * ObserveFrame must therefore run before ProcessAudio for a change to reach that block, and both
 * datagrams of a block go to the same place even if the address changes meanwhile.
 */
#include "modules/midi/NetworkModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"

#include <chrono>

namespace network_module_detail
{
// The time the note packet carries: wall-clock milliseconds since 1970, low 32 bits.
std::uint32_t WallClockMs() noexcept
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops the upper bits, so the value wraps about every 49.7 days; differences taken
    // in unsigned 32-bit arithmetic survive the wrap.
    return (std::uint32_t) std::chrono::duration_cast<std::chrono::milliseconds> (now).count();
}
} // namespace network_module_detail

std::string NetworkModule::OutputText (int index)
{
    static const char* const texts[] = { "AUDIO+MIDI", "USER INTERFACE (not working yet)" };
    return index >= 0 && index < 2 ? texts[index] : std::string();
}

std::string NetworkModule::DestinationText (int index)
{
    static const char* const texts[] = { "PLUGIN ON THE SAME COMPUTER", "CABLED LAN (wireless is too slow)",
                                         "KORV SERVER (not working yet)" };
    return index >= 0 && index < 3 ? texts[index] : std::string();
}

std::string NetworkModule::OutputSelector::GetItemText (int index)
{
    return OutputText (index);
}

std::string NetworkModule::DestinationSelector::GetItemText (int index)
{
    return DestinationText (index);
}

void NetworkModule::DestinationSelector::Set (int value)
{
    choice.store (value);
    if (value == 0)
        module.SetAddress (kLocalAddress);
    else if (value == 1)
        module.SetAddress (module.GetLanAddress());
    // The server option keeps the address: the field hands over the LAN address (Render).
}

NetworkModule::NetworkModule (ModuleAPI& api, int destinationPortToUse)
    : DedoridModule (api, 3), destinationPort (destinationPortToUse)
{
    socket.Open();
    destinationTexture = api.NewTexture (1);
    outputTexture = api.NewTexture (1);
    addressTexture = api.NewTexture (1);
    spareTexture = api.NewTexture (1);
    emptyFrame.Clear();
    SetAddress (kLocalAddress);
    socket.Bind (NetworkPackets::kSenderPort); // taken: the system picks a port at the first send
}

NetworkModule::~NetworkModule() { socket.Close(); }

void NetworkModule::SetAddress (const std::string& text)
{
    // Kept even when it does not parse, so that Render finds address equal to lanAddress and stops
    // handing it over on each frame.
    address = text;
    std::uint64_t word = 0;
    // Numeric dotted addresses only: a partly typed address never starts a name lookup, and
    // the shortest address ("1.2.3.4") has seven characters.
    if (text.size() > 6)
        if (const auto parsed = UdpAddress::ParseIPv4 (text))
            word = UdpAddress::Pack (*parsed, destinationPort);
    publishedDestination.store (word, std::memory_order_release);
}

void NetworkModule::ObserveFrame (const DedoridFrame*) noexcept
{
    sendCopy = publishedDestination.load (std::memory_order_acquire);
}

DedoridFrame* NetworkModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    const std::uint32_t number = blockCounter.load (std::memory_order_relaxed);
    if (UdpAddress::IsValid (sendCopy))
    {
        SendNotes (frame != nullptr ? *frame : emptyFrame);
        if (block != nullptr)
            SendAudio (number, *block);
    }
    // Blocks are counted even when nothing was sent, so the audio packets' numbers jump after a
    // pause. A separate load and store suffice because only the audio thread writes the counter.
    blockCounter.store (number + 1, std::memory_order_relaxed);
    return frame;
}

bool NetworkModule::SendNotes (const DedoridFrame& frame) noexcept
{
    const int length = NetworkPackets::WriteNotePacket (frame, network_module_detail::WallClockMs(), notePacket.data());
    return socket.SendTo (sendCopy, notePacket.data(), length);
}

bool NetworkModule::SendAudio (std::uint32_t blockNumber, const DedoridAudioBlock& block) noexcept
{
    const int length = NetworkPackets::WriteAudioPacket (blockNumber, block, audioPacket.data());
    // Without a positive length there is no packet to send, and the result is false without
    // touching the socket.
    return length > 0 && socket.SendTo (sendCopy, audioPacket.data(), length);
}
