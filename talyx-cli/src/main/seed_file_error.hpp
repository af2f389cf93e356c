/*
 * Names the ways loading a seeds file can fail, as one error type that load_seed_config returns.
 * Metadata and Format carry a cause found at run time, a text and a SeedConfigError; the other
 * three are fixed messages.
 */
#pragma once

#include <string_view>

#include <talyx/node/network/seed_config.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::cli {

namespace seed_file_error {

TALYX_ERROR_TAG(Metadata, "");
// The size in this text repeats kMaxSeedFileBytes in peer_network.cpp, 1 << 20 bytes; change the
// two together.
TALYX_ERROR_TAG(TooLarge, "seeds file is larger than 1 MiB");
TALYX_ERROR_TAG(Unreadable, "the seeds file could not be read");
TALYX_ERROR_TAG(NotUtf8, "stream did not contain valid UTF-8");
TALYX_ERROR_TAG(Format, "");

// The file system's reason, as it words it.
using Metadata = runtime::TextVariant<MetadataTag>;
using TooLarge = runtime::UnitVariant<TooLargeTag>;
using Unreadable = runtime::UnitVariant<UnreadableTag>;
using NotUtf8 = runtime::UnitVariant<NotUtf8Tag>;
using Format = runtime::WrappedVariant<FormatTag, node::network::SeedConfigError>;

}  // namespace seed_file_error

// Why a seeds file gave no list.
struct SeedFileError : runtime::ErrorEnum<seed_file_error::Metadata, seed_file_error::TooLarge,
                                          seed_file_error::Unreadable, seed_file_error::NotUtf8,
                                          seed_file_error::Format> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::cli
