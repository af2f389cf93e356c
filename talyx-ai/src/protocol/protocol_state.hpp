#pragma once

#include <cstdint>
#include <mutex>

#include <talyx/ai/compute.hpp>

#include "protocol/write_journal.hpp"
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
    // Every operation that writes more than one record writes through it.
    WriteJournal journal;
    // Held for the whole of every writing operation, from its first read to its last write.
    std::mutex write;

    std::uint64_t now() const { return compute::unix_now_secs(clock); }

    // Takes the write lock for a writing operation, once the records of an earlier one that was
    // cut short are all written: none reads or overwrites a half-written operation.
    ComputeResult<std::unique_lock<std::mutex>> writing() {
        std::unique_lock lock(write);
        TALYX_TRY_VOID(journal.recover());
        return lock;
    }
};

}  // namespace talyx::ai
