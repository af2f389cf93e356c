#pragma once

// The two variants every AI service's error begins with.

#include <talyx/ai/store_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::ai::service_error {

TALYX_ERROR_TAG(Storage, "storage error: ");
using Storage = runtime::WrappedVariant<StorageTag, StoreError>;

// Carries the codec's text.
TALYX_ERROR_TAG(Serialization, "serialization error: ");
using Serialization = runtime::TextVariant<SerializationTag>;

}  // namespace talyx::ai::service_error
