#include "framework/NoiseTableStore.h"

#include "framework/BandNoiseTable.h"

#include <memory>
#include <mutex>
#include <vector>

namespace noise_table_store_detail
{
struct Store
{
    std::mutex lock;
    std::vector<std::unique_ptr<float[]>> tables; // every table ever made; freed at exit
    std::vector<const float*> free;
};

Store& Instance()
{
    static Store store;
    return store;
}
} // namespace noise_table_store_detail

const float* NoiseTableStore::Acquire (std::uint32_t seed)
{
    auto& store = noise_table_store_detail::Instance();
    {
        const std::lock_guard<std::mutex> guard (store.lock);
        if (! store.free.empty())
        {
            const float* table = store.free.back();
            store.free.pop_back();
            return table;
        }
    }
    // Built outside the lock: a build takes a few tens of milliseconds. The builder's work
    // buffers are freed when it goes out of scope, right after the build.
    auto table = std::make_unique<float[]> (BandNoiseTable::kSize);
    {
        BandNoiseTable builder (seed);
        const BandNoiseTable::Harmonic band { 1.0f, 0.001f, 1200.0f };
        builder.Build (44100.0 / 256.0, { &band, 1 }, 1.0f, 1.0f, table.get());
    }
    const std::lock_guard<std::mutex> guard (store.lock);
    store.tables.push_back (std::move (table));
    return store.tables.back().get();
}

void NoiseTableStore::Release (const float* table)
{
    if (table == nullptr)
        return;
    auto& store = noise_table_store_detail::Instance();
    const std::lock_guard<std::mutex> guard (store.lock);
    store.free.push_back (table);
}

int NoiseTableStore::TableCount()
{
    auto& store = noise_table_store_detail::Instance();
    const std::lock_guard<std::mutex> guard (store.lock);
    return (int) store.tables.size();
}
