#pragma once

// The records of one operation land whole or not at all, across the protocol's four stores:
// they are first stored together as one intent in one atomic insert, then written one by one,
// and the intent is removed last. An intent left behind, by a crash or a failed write, is
// written again before anything else reads or writes; whole values make a second write harmless.
// The intent is synced to the disk before any record is written, and every store written before
// the intent's removal, so this holds across an operating system crash or power cut too: the
// stores' logs may lose their unsynced tails independently.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/ai/compute_error.hpp>
#include <talyx/ai/records.hpp>

#include "store/store.hpp"

namespace talyx::ai {

// Where each record of an intent goes; the numbers are stored in intents.
enum class Destination : std::uint8_t { jobs, disputes, workers, verifiers, settlements };
inline constexpr std::size_t kDestinations = 5;

// The records one operation writes, in order, each as its whole stored value.
class PendingWrites {
  public:
    struct Write {
        Destination destination;
        std::string key;
        std::vector<std::uint8_t> value;
    };

    template <typename Record>
    void add(Destination destination, std::string_view key, const Record& record) {
        writes_.push_back({destination, std::string(key), encode_record(record)});
    }

    const std::vector<Write>& writes() const { return writes_; }

  private:
    std::vector<Write> writes_;
};

class WriteJournal {
  public:
    // The intent is kept in `intents`; the destinations in the order of Destination.
    WriteJournal(store::Partition intents, std::array<store::Partition, kDestinations> destinations)
        : intents_(std::move(intents)), destinations_(std::move(destinations)) {}

    // Writes and removes the intent left behind, if there may be one. A failure leaves it for the
    // next call.
    ComputeResult<void> recover();
    // Stores the intent, then writes each record in order. When a record's write fails, the
    // failure is returned and the intent stays for recover().
    ComputeResult<void> commit(const PendingWrites& pending);

  private:
    ComputeResult<void> apply(const std::vector<PendingWrites::Write>& writes);

    store::Partition intents_;
    std::array<store::Partition, kDestinations> destinations_;
    // Unknown until the first recovery, which opening the protocol makes.
    bool intent_may_remain_ = true;
};

}  // namespace talyx::ai
