/*
 * Reads the seed configuration from JSON text through a record shape that ties the "seeds" field
 * to SeedConfig::seeds, and passes a reader's error on as the text of a SeedConfigError.
 */
#include <utility>

#include <talyx/node/network/seed_config.hpp>
#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::node::network {
namespace {

namespace json = runtime::json;

const json::RecordShape<SeedConfig> kSeedConfigShape{
    "SeedConfig",
    {json::field("seeds", &SeedConfig::seeds)},
};

}  // namespace

std::expected<SeedConfig, SeedConfigError> read_seed_config(std::string_view text) {
    auto record = json::read_whole_record(text, kSeedConfigShape);
    if (!record)
        return std::unexpected(SeedConfigError{std::move(record.error().text)});
    return std::move(*record);
}

}  // namespace talyx::node::network
