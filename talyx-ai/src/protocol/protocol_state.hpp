#pragma once

#include <cstdint>
#include <mutex>

#include <talyx/ai/compute.hpp>

#include "store/store.hpp"
#include "worker/worker_kinds.hpp"

namespace talyx::ai {

struct ComputeProtocol::State {
    store::Partition jobs;
    store::Partition disputes;
    worker::WorkerRegistry workers;
    worker::VerifierRegistry verifiers;
    store::Partition settlements;
    WallClock clock;
    // Held for the whole of every writing operation, from its first read to its last write.
    std::mutex write;

    std::uint64_t now() const { return compute::unix_now_secs(clock); }
};

}  // namespace talyx::ai
