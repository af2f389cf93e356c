#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <talyx/ai/records.hpp>
#include <talyx/ai/service_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::ai {

namespace registry_error {

TALYX_ERROR_TAG(InvalidModelHash, "invalid model hash (expected 64 lowercase hex chars): ");
using InvalidModelHash = runtime::TextVariant<InvalidModelHashTag>;

TALYX_ERROR_TAG(AlreadyRegistered, "model already registered: ");
using AlreadyRegistered = runtime::TextVariant<AlreadyRegisteredTag>;

}  // namespace registry_error

struct RegistryError
    : runtime::ErrorEnum<service_error::Storage, service_error::Serialization,
                         registry_error::InvalidModelHash, registry_error::AlreadyRegistered> {
    using ErrorEnum::ErrorEnum;
};

template <typename T>
using RegistryResult = std::expected<T, RegistryError>;

// The AI models known to the node, one ModelRecord per model hash text in the store
// "ai_registry". Operations are synchronous and safe to call from any thread.
class ModelRegistry {
  public:
    static RegistryResult<ModelRegistry> open(const std::filesystem::path& data_dir);

    ModelRegistry(ModelRegistry&&) noexcept;
    ModelRegistry& operator=(ModelRegistry&&) noexcept;
    ~ModelRegistry();

    // Stores the record under its model hash, which must be 64 hexadecimal digits of either case
    // and not registered yet. Of two registrations of one new hash, the second fails.
    RegistryResult<void> register_model(ModelRecord record);
    RegistryResult<std::optional<ModelRecord>> get(std::string_view model_hash) const;
    // The `limit` most recently registered models, newest first; equal times in hash order.
    // Values that do not decode are left out.
    RegistryResult<std::vector<ModelRecord>> list_recent(std::size_t limit) const;

  private:
    struct State;
    explicit ModelRegistry(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace talyx::ai
