// ByteBuffer driven by the input: each byte picks an operation, the following bytes give its
// arguments. After every operation the buffer's invariant holds: 0 <= used < capacity. The
// store is kept below a few megabytes (an operation that would grow it further is skipped):
// the target looks at the arithmetic, not at how much memory a machine has.

#include "fuzz/FuzzSupport.h"
#include "patch/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
constexpr int64_t storeBudget = 4 << 20;

void CheckInvariant (const ByteBuffer& b)
{
    if (b.data == nullptr || b.used < 0 || b.used >= b.capacity)
        std::abort();
}

// Whether a write of `count` more bytes keeps the store within the budget: doubling or exact
// growth ends below twice the capacity plus the count.
bool WithinBudget (const ByteBuffer& b, int64_t count)
{
    return 2 * ((int64_t) b.capacity + count) <= storeBudget;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::InputReader in (data, size);
    ByteBuffer buffer, other;
    while (! in.AtEnd())
    {
        ByteBuffer& b = in.Flag() ? buffer : other;
        switch (in.Byte() % 24)
        {
            case 0: if (WithinBudget (b, 1)) b.WriteByte (in.Take<int32_t>()); break;
            case 1: if (WithinBudget (b, 2)) b.WriteUInt16BE (in.Take<int32_t>()); break;
            case 2: if (WithinBudget (b, 2)) b.WriteInt16 (in.Take<int32_t>()); break;
            case 3: if (WithinBudget (b, 4)) b.WriteFloat (in.Take<float>()); break;
            case 4: if (WithinBudget (b, 4)) b.WriteInt32 (in.Take<int32_t>()); break;
            case 5: if (WithinBudget (b, 8)) b.WriteU64 (in.Take<uint64_t>()); break;
            case 6:
            {
                // A count beyond the bytes left is passed on as it is only when it is <= 0.
                const auto count = in.Take<int16_t>();
                const auto bytes = in.Bytes (count > 0 ? (size_t) count : 0);
                if (WithinBudget (b, (int64_t) bytes.size()))
                    b.WriteBytes (bytes.data(), count <= 0 ? count : (int) bytes.size());
                break;
            }
            case 7:
            {
                // The other buffer, or the buffer itself.
                const ByteBuffer& source = in.Flag() ? b : (&b == &buffer ? other : buffer);
                if (WithinBudget (b, (int64_t) source.used + 4))
                    b.WriteSizedBuffer (source);
                break;
            }
            case 8:
            {
                int32_t values[16];
                const int count = in.Between (0, 16);
                for (int i = 0; i < count; ++i)
                    values[i] = in.Take<int32_t>();
                if (WithinBudget (b, 4 * count))
                    b.WriteInt32Array (values, count);
                break;
            }
            case 9:
            case 10:
            {
                const std::string text (in.Bytes (in.Between (0, 64)));
                if (WithinBudget (b, (int64_t) text.size() + 1))
                    in.Flag() ? b.AppendString (text.c_str()) : b.AppendText (text.c_str());
                break;
            }
            case 11: if (WithinBudget (b, 16)) b.AppendIntText (in.Take<int32_t>()); break;
            case 12:
            {
                const double value = in.Take<double>();
                const bool lineEnd = in.Flag();
                if (WithinBudget (b, 400))
                    b.AppendFloatText (value, lineEnd);
                break;
            }
            case 13:
            {
                const int value = in.Take<int32_t>();
                if (WithinBudget (b, 16))
                    b.AppendIntPadded (value, in.Between (-2, 8));
                break;
            }
            case 14:
            case 15:
            case 16:
            {
                const std::string key (in.Bytes (in.Between (0, 32)));
                const bool lineEnd = in.Flag();
                if (! WithinBudget (b, (int64_t) key.size() + 420))
                    break;
                const int form = in.Byte() % 3;
                if (form == 0)
                    b.AppendKeyInt (key.c_str(), in.Take<int32_t>(), lineEnd);
                else if (form == 1)
                    b.AppendKeyFloat (key.c_str(), in.Take<double>(), lineEnd);
                else
                    b.AppendKeyString (key.c_str(), std::string (in.Bytes (in.Between (0, 32))), lineEnd);
                break;
            }
            case 17: b.Clear(); break;
            case 18:
            {
                // Refused requests (negative, or reaching 2^31) allocate nothing: let them through.
                const auto n = in.Take<int64_t>() >> in.Between (0, 63);
                const bool refused = n < 0 || (int64_t) b.capacity + n > INT32_MAX;
                if (refused || (int64_t) b.capacity + n <= storeBudget)
                {
                    const auto capacity = b.capacity;
                    if (b.Reserve (n) == refused || (refused && b.capacity != capacity))
                        std::abort();
                }
                break;
            }
            case 19: if (WithinBudget (b, 0)) b.GrowDouble(); break;
            case 20:
            {
                const auto used = b.used;
                const auto n = in.Take<int32_t>();
                const auto result = b.DropLast (n);
                if (result != b.used || result > used || (n <= 0 && result != used))
                    std::abort();
                break;
            }
            case 21: (void) b.HasRoom (in.Take<int32_t>()); break;
            case 22:
            {
                (void) b.ToString();
                (void) b.ToIndentedString();
                int level = in.Between (-8, 8);
                (void) b.FormatIndented (level);
                break;
            }
            case 23:
            {
                ByteBuffer copy (b);
                CheckInvariant (copy);
                if (in.Flag())
                    other = buffer;
                else
                    buffer = copy;
                break;
            }
        }
        CheckInvariant (buffer);
        CheckInvariant (other);
    }
    return 0;
}
