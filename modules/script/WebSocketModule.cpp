/*
 * Runs a WebSocket server on the module's own thread and turns note frames into lines of text for
 * it. StartServer creates the server and starts the thread, whose run() stays inside the server
 * until ShutDownServer asks it to stop and waits for the thread to end. On the audio side
 * ObserveFrame stores the beat, and BroadcastNotes formats it with the notes and hands the text to
 * the server's ring. The text is built in a fixed buffer, one whole line at a time, and ends at
 * the first line that does not fit.
 */
#include "modules/script/WebSocketModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace web_socket_module_detail
{
// Appends the decimal text of v; false when it does not fit.
bool AppendInt (char* out, std::size_t capacity, std::size_t& used, long long v) noexcept
{
    // Room for the longest case: a 64-bit magnitude has at most 20 digits, and the sign goes
    // straight to `out`.
    char digits[24];
    int n = 0;
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also holds for the lowest long long, whose magnitude no long
    // long can represent.
    unsigned long long magnitude = negative ? 0ull - (unsigned long long) v : (unsigned long long) v;
    do
    {
        digits[n++] = (char) ('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // Checked before the first write, sign included, so a refusal leaves `out` and `used` as they
    // were: -120 needs 4 free bytes.
    if (used + (std::size_t) n + (negative ? 1 : 0) > capacity)
        return false;
    if (negative)
        out[used++] = '-';
    // The digits were collected lowest first (0, 2, 1 for 120), so they are copied from the end.
    while (n > 0)
        out[used++] = digits[--n];
    return true;
}

// No terminating zero is written here or in AppendInt: `used` alone tells where the text ends.
bool AppendText (char* out, std::size_t capacity, std::size_t& used, const char* text) noexcept
{
    const std::size_t n = std::char_traits<char>::length (text);
    if (used + n > capacity)
        return false;
    std::copy (text, text + n, out + used);
    used += n;
    return true;
}

// The fields of one line, comma and blank between them, a line feed after the last.
// A line that does not fit whole is left out.
bool AppendLine (char* out, std::size_t capacity, std::size_t& used, const long long* fields, int count) noexcept
{
    const std::size_t start = used;
    for (int i = 0; i < count; ++i)
        if ((i > 0 && ! AppendText (out, capacity, used, ", ")) || ! AppendInt (out, capacity, used, fields[i]))
        {
            // Takes back the fields already counted; their bytes stay in the buffer but lie past
            // `used`.
            used = start;
            return false;
        }
    if (AppendText (out, capacity, used, "\n"))
        return true;
    used = start;
    return false;
}

bool AppendVoices (char* out, std::size_t capacity, std::size_t& used, const DedoridFrame& frame) noexcept
{
    // The count line and the loop share the clamped number, so the count matches the lines after
    // it unless the buffer runs out.
    const int count = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    const long long countField = count;
    if (! AppendLine (out, capacity, used, &countField, 1))
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto& v = frame.voices[i];
        const float pitch = v.pitch.Current();
        const float pressure = v.pressure.Current();
        const float brightness = v.brightness.Current();
        const long long key = v.note;
        // Cents are the rounded distance of the pitch from the key: pitch 59.5 on key 60 gives
        // floor (-49.5), so -50. Pressure is not sent below 1: 0 and 0.4 both become 1, while 2.6
        // becomes 3. Brightness goes out in hundredths, 0.5 as 50.
        const long long fields[] = {
            v.nid,
            v.age,
            v.string,
            key,
            (long long) std::floor ((pitch - (float) key) * 100.0f + 0.5f),
            pressure > 1.0f ? (long long) std::floor (pressure + 0.5f) : 1,
            (long long) std::floor (brightness * 100.0f + 0.5f),
        };
        if (! AppendLine (out, capacity, used, fields, 7))
            return false;
    }
    return true;
}
} // namespace web_socket_module_detail

using namespace web_socket_module_detail;

WebSocketModule::WebSocketModule (ModuleAPI& api, bool start)
    : FileBasedDedoridModule (api, 3, ".lua", "Select a Lua file", 1), juce::Thread ("Websocket server")
{
    spareTextureA = api.NewTexture (1);
    spareTextureB = api.NewTexture (1);
    addressTexture = api.NewTexture (1);
    blackTexture = api.NewTexture (1);
    if (storedParameters != nullptr)
        for (int i = 1; i <= 4; ++i)
            (*storedParameters)[i].StoreValue (0.5f);
    for (int i = 1; i <= 4; ++i)
        api.SetSlotSetting (OwnSlot(), i, 2);
    if (start)
        StartServer ({}, 0);
}

// The thread uses `server`, so it has to end before the members are destroyed. After an earlier
// Stop the wait returns at once.
WebSocketModule::~WebSocketModule() { ShutDownServer(); }

void WebSocketModule::ShutDownServer()
{
    if (server == nullptr)
        return;
    // Only posts the request: the closing itself happens on the server thread, hence the wait.
    server->stop();
    if (! waitForThreadToExit (ScriptLimits::kStopWaitMs))
    {
        // A page that never answers the close handshake: the service stops under it.
        server->Halt();
        // No time limit here: run() is still inside the server object, which must outlive it.
        // `server` is not reset, so a later StartServer is turned away.
        waitForThreadToExit (-1);
    }
}

void WebSocketModule::StartServer (const std::string& app, int port)
{
    if (server != nullptr)
    {
        hostApi->Notify ("Websocket already running.");
        return;
    }
    if (port == 0)
        port = ScriptLimits::kDefaultPort;
    const bool allowLan = hostApi->LookupString ("websocket lan") == "enabled";
    server = WebSocketServer::Create (port, allowLan);
    if (server == nullptr)
    {
        hostApi->Notify ("Websocket could not be established.");
        return;
    }
    // Create also hands back a server that failed to listen. The thread is started for it all the
    // same; there the server's run() returns false at once, and the notice comes from run() below.
    if (server->IsListening())
        hostApi->Log ("Websocket established at port: " + std::to_string (server->LocalPort()), true);
    appPath = app;
    // Comes last, since run() reads `server` as soon as the thread is up.
    startThread();
}

void WebSocketModule::run()
{
    if (server != nullptr && ! server->run())
        hostApi->Notify ("Websocket could not be started.");
}

bool WebSocketModule::Stop()
{
    ShutDownServer();
    return DedoridModule::Stop();
}

void WebSocketModule::DestinationSelector::Set (int value)
{
    choice.store (value);
    if (value == 0)
        module.address = NetworkModule::kLocalAddress;
    else if (value == 1)
        module.address = module.lanAddress;
}

// Without a transport the last beat is kept. Relaxed order is enough, as no other data is
// published along with the number.
void WebSocketModule::ObserveFrame (const DedoridFrame*) noexcept
{
    if (auto* transport = hostApi->GetTransport())
        beatValue.store ((float) transport->ppqPosition.load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void WebSocketModule::BroadcastNotes (const DedoridFrame& input, const DedoridFrame& output) noexcept
{
    // Counted with or without a server, so the first number a page sees is a multiple of 10 but
    // need not be 10.
    ++broadcastCounter;
    if (server == nullptr || broadcastCounter % ScriptLimits::kBroadcastEvery != 0)
        return;
    outgoing.length = (std::uint32_t) FormatNotes (outgoing.bytes, sizeof (outgoing.bytes), broadcastCounter,
                                                   beatValue.load (std::memory_order_relaxed), input, output);
    // When the ring is full the text is dropped and counted there; the audio thread does not
    // retry.
    server->broadcast (outgoing);
}

std::size_t WebSocketModule::FormatNotes (char* out, std::size_t capacity, int counter, float beat,
                                          const DedoridFrame& input, const DedoridFrame& output) noexcept
{
    std::size_t used = 0;
    // trunc rounds toward zero, so both parts carry the sign: 12.25 gives 12 and 250, -1.25 gives
    // -1 and -250.
    const float whole = std::trunc (beat);
    const long long header[] = { counter, (long long) whole, (long long) std::floor ((beat - whole) * 1000.0f + 0.5f) };
    // If an input line did not fit, the output is left out too: its count would otherwise stand
    // where a page expects the missing voice.
    if (AppendLine (out, capacity, used, header, 3) && AppendVoices (out, capacity, used, input))
        AppendVoices (out, capacity, used, output);
    return used;
}

void WebSocketModule::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption);
    if (blackTexture != nullptr)
    {
        blackTexture->Clear();
        auto& colour = blackTexture->GetLayer (0);
        colour.SetColour (GreyColour (0.0f));
        colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    NetworkModule::DrawAddressFieldInto (addressTexture, lanAddress);
}

void WebSocketModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    DrawKnobValue (index, texture, hovered, "WEB CC " + std::to_string (index), 0);
}
