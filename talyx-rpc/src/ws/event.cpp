/*
 * Builds the JSON texts that the event streams send. Each event function prepares its data and
 * passes it to one wrapper, which serialises it into a shared, immutable string; a transaction is
 * first reduced to a summary.
 */
#include "ws/event.hpp"

#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/block_summary.hpp"

namespace talyx::rpc::ws {

namespace {

WsEvent event_of(std::string_view type, nlohmann::ordered_json data) {
    // The ordered type keeps insertion order, so "type" is written before "data".
    nlohmann::ordered_json event;
    event["type"] = type;
    event["data"] = std::move(data);
    // Replacing rather than throwing: the texts are hex and names, so nothing is ever replaced.
    return WsEvent{std::make_shared<const std::string>(
        event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))};
}

}  // namespace

WsTxSummary tx_summary(const primitives::Hash256& txid, const primitives::Transaction& tx) {
    std::uint64_t total = 0;
    for (const auto& output : tx.outputs) {
        // On overflow the builtin stores the wrapped sum: the maximum plus 5 leaves 4, which the
        // next line puts back to the maximum.
        if (__builtin_add_overflow(total, output.value.units(), &total)) {
            total = std::numeric_limits<std::uint64_t>::max();
        }
    }
    return WsTxSummary{txid.to_hex(), tx.inputs.size(), tx.outputs.size(), total};
}

WsEvent new_block_event(const primitives::Block& block) {
    return event_of("new_block", records::block_summary(block));
}

WsEvent new_tx_event(const WsTxSummary& summary) {
    nlohmann::ordered_json data;
    data["txid"] = summary.txid;
    data["input_count"] = summary.input_count;
    data["output_count"] = summary.output_count;
    data["total_output"] = summary.total_output;
    return event_of("new_tx", std::move(data));
}

}  // namespace talyx::rpc::ws
