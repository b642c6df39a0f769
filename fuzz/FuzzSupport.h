#pragma once

// What several fuzz targets share: a data folder of their own, a reader of typed values from
// the input, and one processor made as a plug-in host makes it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

class DedoridEngine;
class DedoridPlayer;
class MotherModuleAPI;
class PatchNode;
struct ParameterBank;
class Tv2AudioProcessor;

namespace tonvexa::fuzz
{
// Points TONVEXA_DATA_DIR at a new temporary folder (removed at exit) unless it is set
// already, as the CTest replay sets it: a fuzz run never touches the real data folder.
// Idempotent. [any]
void UseScratchDataFolder();

// The process's one processor, made on first use as the VST3 wrapper makes it: JUCE
// initialised on the calling thread (which becomes the message thread), the catalogue's
// module factory installed, the data folder a scratch one, the controller's timer stopped so
// that nothing runs between inputs. Never destroyed. [message]
Tv2AudioProcessor& SharedProcessor();

// Ends an input that loaded a patch on the shared processor: every slot but the fixed one
// emptied (a patch load empties them first anyway), then the controller's tick and what the
// message loop holds, so that what the input built is freed within it. The next input starts
// from the same empty processor, which makes a finding replay alone, and libFuzzer's leak check
// (run again on any input that leaves more allocations than it frees) is not set off by the
// previous input's modules still living. [message]
void EndPatchInput();

// A main host API (standalone) over an engine with its player 0: the ground for targets that
// make modules directly, without a processor. JUCE is initialised on the calling thread and the
// data folder is a scratch one; made on first use and never destroyed. [message]
struct EngineHost
{
    MotherModuleAPI* api = nullptr;
    DedoridEngine* engine = nullptr;
};
EngineHost& SharedEngineHost();

// Slot `slot` of the player as a new player holds it: its stored, live and remembered
// parameter blocks of default nodes, its slot settings at their first value. For targets that
// make a module per input on a player made once. [message]
void ResetSlot (DedoridPlayer& player, int slot);

// Slot `slot`'s stored parameter block copied over its live block, as the player's publication
// after a patch load copies every slot (a link or input into the stored bank moves to the same
// node of the live bank). For targets whose module reads only its own slot's block: copying
// the whole bank (1.1 MB, every node's pointers checked) cost more under the sanitizers than
// the rest of an input. [any]
void PublishSlot (ParameterBank& live, const ParameterBank& stored, int slot);

// The first node of a settings file's bytes (preferences, style), parsed as the controller
// parses its files; null when there is none. [any]
std::unique_ptr<PatchNode> ParseSettingsFile (const uint8_t* bytes, size_t size);

// Typed values taken from the front of an input; past its end every value reads as zero, so
// any input is a valid sequence of operations. [any]
class InputReader
{
public:
    InputReader (const uint8_t* bytes, size_t count) noexcept : data (bytes), size (count) {}

    bool AtEnd() const noexcept { return position >= size; }
    size_t Remaining() const noexcept { return size - position; }

    template <typename T>
    T Take() noexcept
    {
        static_assert (std::is_trivially_copyable_v<T>);
        T value {};
        const size_t count = sizeof (T) < Remaining() ? sizeof (T) : Remaining();
        std::memcpy (&value, data + position, count);
        position += count;
        return value;
    }

    uint8_t Byte() noexcept { return Take<uint8_t>(); }
    bool Flag() noexcept { return (Byte() & 1) != 0; }
    // A whole number in low..high (low <= high).
    int Between (int low, int high) noexcept
    {
        const auto span = (uint32_t) ((int64_t) high - low + 1);
        return (int) ((int64_t) low + (span == 0 ? Take<uint32_t>() : Take<uint32_t>() % span));
    }
    // Up to `count` bytes (fewer at the end).
    std::string_view Bytes (size_t count) noexcept
    {
        const size_t taken = count < Remaining() ? count : Remaining();
        std::string_view view (reinterpret_cast<const char*> (data + position), taken);
        position += taken;
        return view;
    }
    std::string_view Rest() noexcept { return Bytes (Remaining()); }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};
} // namespace tonvexa::fuzz
