// The AI marketplace's stored records, read back from a store that may be damaged. The first
// byte picks the record. What decodes re-encodes to bytes that decode to the same bytes again
// (compared as bytes: a stored NaN float is not equal to itself), and the borrowing views accept
// exactly what the decoders accept.

#include <cstddef>
#include <cstdint>

#include <talyx/ai/records.hpp>

#include "fuzz_check.hpp"

namespace ai = talyx::ai;

namespace {

template <typename Decode>
void check_record(std::span<const std::uint8_t> bytes, Decode decode) {
    ai::Reader in(bytes);
    auto record = decode(in);
    if (!record) {
        (void)record.error().message();
        return;
    }
    const std::size_t consumed = bytes.size() - in.remaining().size();
    const auto encoded = ai::encode_record(*record);
    TALYX_FUZZ_CHECK(encoded.size() <= consumed);
    ai::Reader again(encoded);
    auto decoded_again = decode(again);
    TALYX_FUZZ_CHECK(decoded_again.has_value());
    TALYX_FUZZ_CHECK(again.remaining().empty());
    TALYX_FUZZ_CHECK(ai::encode_record(*decoded_again) == encoded);
}

template <typename Decode, typename View>
void check_view(std::span<const std::uint8_t> bytes, Decode decode, View view) {
    const auto decoded = ai::decode_value(bytes, decode);
    const auto viewed = ai::decode_value(bytes, view);
    TALYX_FUZZ_CHECK(decoded.has_value() == viewed.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talyx::fuzz::Input input(data, size);
    const std::uint8_t kind = input.byte();
    const auto bytes = input.rest();
    switch (kind % 9) {
        case 0:
            check_record(bytes, ai::decode_model_record);
            check_view(bytes, ai::decode_model_record, ai::view_model_record);
            break;
        case 1:
            check_record(bytes, ai::decode_inference_job);
            check_view(bytes, ai::decode_inference_job, ai::view_inference_job);
            break;
        case 2:
            check_record(bytes, ai::decode_rating_accumulator);
            break;
        case 3:
            check_record(bytes, ai::decode_provider_stake);
            break;
        case 4:
            check_record(bytes, ai::decode_compute_job);
            break;
        case 5:
            check_record(bytes, ai::decode_dispute_record);
            break;
        case 6:
            check_record(bytes, ai::decode_settlement_record);
            break;
        case 7:
            check_record(bytes, ai::decode_worker_registration);
            break;
        default:
            check_record(bytes, ai::decode_verifier_registration);
            break;
    }
    return 0;
}
