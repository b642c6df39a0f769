// Arbitrary log bytes through the keyboard display's log view: whatever the program (or a
// plug-in it hosts) writes to the log ends up in this buffer and its layout. The bytes are
// handed out by a scripted log queue; frames are drawn until the queue is empty, checking that
// the buffer stays within its size and that every laid-out row lies inside it.

#include "app/MotherModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "modules/midi/LogModule.h"
#include "render/Sprite.h"
#include "tests/ForwardingHostApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
struct ScriptedLog : tonvexa::test::ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    bool ReadLogByte (char* out) noexcept override
    {
        if (position >= size)
            return false;
        *out = (char) bytes[position++];
        return true;
    }
};

struct Host
{
    Host()
    {
        slotApi = std::make_unique<SecretModuleAPI> (*tonvexa::fuzz::SharedEngineHost().api, 7);
        log = std::make_unique<ScriptedLog> (*slotApi);
    }
    std::unique_ptr<SecretModuleAPI> slotApi;
    std::unique_ptr<ScriptedLog> log;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never shut down: at exit the framework's own statics may already be gone.
    static Host* const host = new Host();
    if (size < 1)
        return 0;
    // The first byte picks the row count (1 .. 16) and the panel's width.
    const int lines = 1 + data[0] % 16;
    host->log->bytes = data + 1;
    host->log->size = size - 1;
    host->log->position = 0;
    host->slotApi->ResetDrawList();
    LogModule view (*host->log, lines);
    const Sprite sprite = Sprite::FromSize (100 + 40 * (data[0] >> 4), 120);
    for (int frame = 0; frame < 2 || host->log->position < host->log->size; ++frame)
    {
        const std::size_t before = host->log->position;
        host->slotApi->ResetDrawList();
        view.Draw (sprite);
        if (before < host->log->size && host->log->position == before)
            std::abort(); // the view stopped taking new text
        if (view.Length() < 0 || view.Length() >= LogModule::kBufferSize)
            std::abort();
        LogModule::Row rows[LogModule::kMaxLines];
        LogModule::LayOut (view.Text(), view.Length(), lines, rows);
        for (int r = 0; r < lines; ++r)
            if (rows[r].start < 0 || rows[r].end < rows[r].start || rows[r].end > view.Length())
                std::abort();
    }
    return 0;
}
