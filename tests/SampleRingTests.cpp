#include "framework/SampleRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The ring leaves its sample places unset, so it is built here on storage full of a marker
// value: whatever is read must be what was written, across the wrap and after silence.
TEST (SampleRing, ReadsOnlyWhatWasWrittenAcrossTheWrap)
{
    struct alignas (SampleRing) Storage
    {
        unsigned char bytes[sizeof (SampleRing)];
    };
    auto storage = std::make_unique<Storage>();
    const float marker = -12345.0f;
    for (size_t i = 0; i + sizeof marker <= sizeof storage->bytes; i += sizeof marker)
        std::memcpy (storage->bytes + i, &marker, sizeof marker);
    auto* ring = new (storage->bytes) SampleRing;
    EXPECT_EQ (ring->GetNumReady(), 0);
    EXPECT_EQ (ring->GetFreeSpace(), SampleRing::kSize - 1);

    std::vector<float> out (SampleRing::kSize, marker);
    EXPECT_EQ (ring->Read (out.data(), 10), 0); // nothing written: nothing read
    EXPECT_EQ (out[0], marker);

    // Advance the positions close to the end of the array, then write across the wrap.
    std::vector<float> in (SampleRing::kSize);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) i + 0.5f;
    ASSERT_EQ (ring->Write (in.data(), 8000), 8000);
    ASSERT_EQ (ring->Read (out.data(), 8000), 8000);
    EXPECT_EQ (std::memcmp (out.data(), in.data(), 8000 * sizeof (float)), 0);

    ASSERT_EQ (ring->Write (in.data(), 300), 300);
    ASSERT_EQ (ring->WriteSilence (100), 100);
    EXPECT_EQ (ring->Write (in.data(), 9000), SampleRing::kSize - 1 - 400); // only what fits
    std::fill (out.begin(), out.end(), marker);
    ASSERT_EQ (ring->Read (out.data(), SampleRing::kSize), SampleRing::kSize - 1);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (out[(size_t) i], in[(size_t) i]) << i;
    for (int i = 300; i < 400; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    for (int i = 400; i < SampleRing::kSize - 1; ++i)
        ASSERT_EQ (out[(size_t) i], in[(size_t) (i - 400)]) << i;
    EXPECT_EQ (out[(size_t) SampleRing::kSize - 1], marker);
    EXPECT_EQ (ring->GetNumReady(), 0);
    ring->~SampleRing();
}
