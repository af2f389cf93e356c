#include "protocol/write_journal.hpp"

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
    TALYX_TRY_VOID(intents_.put(kIntentKey, encode_intent(pending.writes())));
    TALYX_TRY_VOID(apply(pending.writes()));
    // Every record is written: the operation stands even if its intent cannot be removed now.
    if (intents_.remove(kIntentKey)) {
        intent_may_remain_ = false;
    }
    return {};
}

ComputeResult<void> WriteJournal::apply(const std::vector<PendingWrites::Write>& writes) {
    for (const auto& write : writes) {
        TALYX_TRY_VOID(
            destinations_[static_cast<std::size_t>(write.destination)].put(write.key, write.value));
    }
    return {};
}

}  // namespace talyx::ai
