#include "protocol/write_journal.hpp"

#include <algorithm>
#include <iterator>

#include <talyx/ai/service_error.hpp>

namespace talyx::ai {

namespace {

// One intent at a time: writing operations run one after another.
constexpr std::string_view kIntentKey = "intent";

std::vector<std::uint8_t> encode_intent(const std::vector<PendingWrites::Write>& writes) {
    std::vector<std::uint8_t> bytes;
    Writer out(bytes);
    out.count(writes.size());
    for (const auto& write : writes) {
        out.variant_index(static_cast<std::uint32_t>(write.destination));
        out.byte_string(
            {reinterpret_cast<const std::uint8_t*>(write.key.data()), write.key.size()});
        out.byte_string(write.value);
    }
    return bytes;
}

DecodeResult<PendingWrites::Write> decode_write(Reader& in) {
    TALYX_TRY(std::uint32_t destination, in.variant_index(kDestinations));
    TALYX_TRY(std::vector<std::uint8_t> key, in.byte_string());
    TALYX_TRY(std::vector<std::uint8_t> value, in.byte_string());
    return PendingWrites::Write{static_cast<Destination>(destination),
                                std::string(key.begin(), key.end()), std::move(value)};
}

DecodeResult<std::vector<PendingWrites::Write>> decode_intent(Reader& in) {
    return in.list<PendingWrites::Write>(decode_write);
}

}  // namespace

ComputeResult<void> WriteJournal::recover() {
    if (!intent_may_remain_) {
        return {};
    }
    TALYX_TRY(auto stored, intents_.get(kIntentKey));
    if (stored) {
        auto writes = decode_value(*stored, decode_intent);
        if (!writes) {
            return std::unexpected(service_error::Serialization{writes.error().message()});
        }
        // The intent may have been read back from the system's cache after a process crash: it is
        // made durable again before any record depends on it.
        TALYX_TRY_VOID(intents_.put(kIntentKey, *stored, store::Durability::synced));
        TALYX_TRY_VOID(apply(*writes));
        TALYX_TRY_VOID(intents_.remove(kIntentKey));
    }
    intent_may_remain_ = false;
    return {};
}

ComputeResult<void> WriteJournal::commit(const PendingWrites& pending) {
    // A key the store refuses would stop every later recovery, so none enters an intent.
    for (const auto& write : pending.writes()) {
        TALYX_TRY_VOID(store::check_key(write.key));
    }
    intent_may_remain_ = true;
    // On the disk before any record, so that a power cut cannot keep a record without its intent.
    TALYX_TRY_VOID(
        intents_.put(kIntentKey, encode_intent(pending.writes()), store::Durability::synced));
    TALYX_TRY_VOID(apply(pending.writes()));
    // Every record is written: the operation stands even if its intent cannot be removed now.
    if (intents_.remove(kIntentKey)) {
        intent_may_remain_ = false;
    }
    return {};
}

// Each store's last record is synced, which puts its earlier ones on the disk too: the intent's
// removal that follows, even unsynced, cannot outlast a record a power cut would lose.
ComputeResult<void> WriteJournal::apply(const std::vector<PendingWrites::Write>& writes) {
    const auto destination = [&](const PendingWrites::Write& write) -> const store::Partition& {
        return destinations_[static_cast<std::size_t>(write.destination)];
    };
    for (auto write = writes.begin(); write != writes.end(); ++write) {
        const store::Partition& partition = destination(*write);
        const bool last_of_its_store =
            std::none_of(std::next(write), writes.end(), [&](const PendingWrites::Write& later) {
                return destination(later).same_store(partition);
            });
        TALYX_TRY_VOID(partition.put(
            write->key, write->value,
            last_of_its_store ? store::Durability::synced : store::Durability::handed_to_os));
    }
    return {};
}

}  // namespace talyx::ai
