/*
 * Keeps model records in a single partition, keyed by model hash, and lists the newest by
 * registration time. Registering validates the hash, then tests for a duplicate and writes under
 * one mutex, while reads take no lock. Listing ranks entries through borrowed views and builds
 * owned records just for the entries that were chosen.
 */
#include <array>
#include <mutex>

#include <talyx/ai/registry.hpp>

#include "hash_text.hpp"
#include "store/record_io.hpp"
#include "store/top_k.hpp"

namespace talyx::ai {

namespace {

constexpr std::string_view kModelFolder = "ai_registry";
constexpr std::array<std::string_view, 1> kModelPartitions{"models"};

}  // namespace

// Held by pointer, which keeps the registry movable although a mutex is not.
struct ModelRegistry::State {
    store::Partition models;
    // Serialises the duplicate test with the insert.
    std::mutex write;
};

ModelRegistry::ModelRegistry(std::unique_ptr<State> state) : state_(std::move(state)) {}
ModelRegistry::ModelRegistry(ModelRegistry&&) noexcept = default;
ModelRegistry& ModelRegistry::operator=(ModelRegistry&&) noexcept = default;
ModelRegistry::~ModelRegistry() = default;

RegistryResult<ModelRegistry> ModelRegistry::open(const std::filesystem::path& data_dir) {
    TALYX_TRY(store::Store opened, store::Store::open(data_dir / kModelFolder, kModelPartitions));
    return ModelRegistry(std::make_unique<State>(opened.partition(0)));
}

RegistryResult<void> ModelRegistry::register_model(ModelRecord record) {
    if (!is_hash_text(record.model_hash)) {
        return std::unexpected(registry_error::InvalidModelHash{std::move(record.model_hash)});
    }
    // The lock spans the test and the write. Without it two callers with the same hash could both
    // find it absent, and the later write would replace the earlier record.
    std::lock_guard lock(state_->write);
    TALYX_TRY(bool known, state_->models.contains(record.model_hash));
    if (known) {
        return std::unexpected(registry_error::AlreadyRegistered{std::move(record.model_hash)});
    }
    return store::write_record<RegistryError>(state_->models, record.model_hash, record);
}

RegistryResult<std::optional<ModelRecord>> ModelRegistry::get(std::string_view model_hash) const {
    return store::read_record<RegistryError>(state_->models, model_hash, decode_model_record);
}

RegistryResult<std::vector<ModelRecord>> ModelRegistry::list_recent(std::size_t limit) const {
    TALYX_TRY(auto newest,
              store::top_k<std::uint64_t>(
                  state_->models, limit, [](std::string_view, std::span<const std::uint8_t> value) {
                      // Only the timestamp leaves this function, so borrowing from value is
                      // enough. A value that does not decode gives no rank, which is what lets
                      // decode_checked dereference its results unchecked.
                      auto record = decode_value(value, view_model_record);
                      return record ? std::optional(record->registered_at) : std::nullopt;
                  }));
    return store::decode_checked(newest, decode_model_record);
}

}  // namespace talyx::ai
