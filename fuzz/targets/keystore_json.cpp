// The key file's JSON as read from disk. A document that reads writes back to one that reads
// the same.

#include <cstddef>
#include <cstdint>

#include <talyx/wallet/keystore_file.hpp>

#include "fuzz_check.hpp"

using talyx::wallet::KeystoreFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = KeystoreFile::from_json(talyx::fuzz::Input(data, size).rest_as_text());
    if (!file) {
        (void)file.error().message();
        return 0;
    }
    const auto written = file->to_json();
    TALYX_FUZZ_CHECK(written.has_value());
    const auto again = KeystoreFile::from_json(*written);
    TALYX_FUZZ_CHECK(again.has_value() && *again == *file);
    return 0;
}
