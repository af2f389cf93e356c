#pragma once

// The bookkeeping shared by workers and verifiers: one registration per identifier in a store of
// its own, with a stake, a reputation score and three counters. The caller holds the protocol's
// write lock around every changing call.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <talyx/ai/compute_error.hpp>
#include <talyx/ai/records.hpp>
#include <talyx/runtime/saturating.hpp>

#include "store/record_io.hpp"
#include "store/store.hpp"

namespace talyx::ai::worker {

inline constexpr double kNewScore = 1.0;
inline constexpr double kSuccessRaise = 0.002;
inline constexpr double kSlashFactor = 0.85;
inline constexpr double kDeactivationScore = 0.15;

// Kind names the store, the record and its fields: see worker_kinds.hpp.
template <typename Kind>
class RegistrationBook {
  public:
    using Record = typename Kind::Record;

    static ComputeResult<RegistrationBook> open(const std::filesystem::path& data_dir) {
        constexpr std::array<std::string_view, 1> kPartitions{Kind::partition};
        TALYX_TRY(store::Store opened, store::Store::open(data_dir / Kind::folder, kPartitions));
        return RegistrationBook(opened.partition(0));
    }

    const store::Partition& partition() const { return partition_; }

    ComputeResult<std::optional<Record>> get(std::string_view id) const {
        return store::read_record<ComputeError>(partition_, id, Kind::decode);
    }

    // The stake is tested before the store is read, so a low stake is reported for a known id.
    ComputeResult<Record> enroll(std::string id, std::uint64_t stake, std::uint64_t now) {
        if (stake < Kind::minimum_stake) {
            return std::unexpected(compute_error::InsufficientStake{Kind::minimum_stake, stake});
        }
        TALYX_TRY(bool known, partition_.contains(id));
        if (known) {
            return std::unexpected(typename Kind::NotFound{Kind::duplicate_text(id)});
        }
        Record record;
        Kind::id(record) = std::move(id);
        record.stake_sat = stake;
        record.registered_at = now;
        record.active = true;
        record.reputation_score = kNewScore;
        TALYX_TRY_VOID(put(record));
        return record;
    }

    ComputeResult<Record> slash(std::string_view id, std::uint64_t amount) {
        TALYX_TRY(Record record, existing(id));
        record = slashed(std::move(record), amount);
        TALYX_TRY_VOID(put(record));
        return record;
    }

    ComputeResult<Record> record_outcome(std::string_view id, bool success) {
        TALYX_TRY(Record record, existing(id));
        record = counted(std::move(record), success);
        TALYX_TRY_VOID(put(record));
        return record;
    }

    // The registration after a slash. A score left below the threshold deactivates; nothing
    // activates again.
    static Record slashed(Record record, std::uint64_t amount) {
        record.stake_sat -= std::min(amount, record.stake_sat);
        Kind::slashes(record) = runtime::saturating_add<std::uint64_t>(Kind::slashes(record), 1);
        record.reputation_score *= kSlashFactor;
        if (record.reputation_score < kDeactivationScore) {
            record.active = false;
        }
        return record;
    }

    // The registration with one more outcome counted.
    static Record counted(Record record, bool success) {
        Kind::outcomes(record) = runtime::saturating_add<std::uint64_t>(Kind::outcomes(record), 1);
        if (success) {
            Kind::successes(record) =
                runtime::saturating_add<std::uint64_t>(Kind::successes(record), 1);
            record.reputation_score = std::min(record.reputation_score + kSuccessRaise, 1.0);
        }
        return record;
    }

    // The registration, or the kind's not-found error carrying the id.
    ComputeResult<Record> existing(std::string_view id) const {
        TALYX_TRY(auto stored, get(id));
        if (!stored) {
            return std::unexpected(typename Kind::NotFound{std::string(id)});
        }
        return std::move(*stored);
    }

  private:
    explicit RegistrationBook(store::Partition partition) : partition_(std::move(partition)) {}

    ComputeResult<void> put(const Record& record) {
        return store::write_record<ComputeError>(partition_, Kind::id(record), record);
    }

    store::Partition partition_;
};

}  // namespace talyx::ai::worker
