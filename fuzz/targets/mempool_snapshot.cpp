// "mempool.dat" as the node reads it at start: the snapshot decoder, then admission of every
// stored transaction with its stored fee, as loading does when the chain still accepts them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <talyx/node/mempool.hpp>

#include "fuzz_check.hpp"
#include "mempool/snapshot.hpp"

namespace snapshot = talyx::node::snapshot;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    talyx::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto stored = snapshot::decode({data, size});
    if (!stored) {
        (void)stored.error().message();
        return 0;
    }

    std::vector<talyx::node::MempoolEntry> entries(stored->size());
    std::vector<const talyx::node::MempoolEntry*> pointers;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].tx = (*stored)[i].tx;
        entries[i].fee = (*stored)[i].fee;
        pointers.push_back(&entries[i]);
    }
    const auto encoded = snapshot::encode(pointers);
    TALYX_FUZZ_CHECK(encoded.size() <= size);
    const auto again = snapshot::decode(encoded);
    TALYX_FUZZ_CHECK(again.has_value() && again->size() == stored->size());
    for (std::size_t i = 0; i < stored->size(); ++i) {
        TALYX_FUZZ_CHECK((*again)[i].tx == (*stored)[i].tx && (*again)[i].fee == (*stored)[i].fee);
    }

    talyx::node::Mempool pool(1'000'000, 64);
    for (auto& entry : *stored) {
        (void)pool.add_transaction(std::move(entry.tx), entry.fee);
    }
    (void)pool.collect_in_index_order();
    (void)pool.fee_rate_stats();
    return 0;
}
