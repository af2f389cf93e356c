/*
 * Fixes the byte layout that encode_record writes and the decoders read back. Expected bytes are
 * written as hex: texts carry a length in front, integers grow with their value, optional fields
 * start with a tag byte and variants with their index. Later tests send records through both
 * directions, then feed damaged bytes to the decoders, which must report failure. A changed field
 * order or integer form shows up here as a changed literal.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <talyx/ai/records.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::ai {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    return runtime::from_hex(text).value();
}

// Works for each record type that encode_record accepts, so the expected layouts can be compared
// as readable text.
template <typename Record>
std::string hex_of(const Record& record) {
    return runtime::to_hex(encode_record(record));
}

// One-letter texts take two bytes each, a length and a character, which keeps offsets easy to
// count. Status and the two optional fields keep their defaults. The literals and the pointer
// offset in later tests depend on these values.
InferenceJob pending_job() {
    InferenceJob job;
    job.job_id = "j";
    job.model_hash = "m";
    job.requester = "r";
    job.provider = "p";
    job.amount_sat = 5;
    job.created_at = 1'700'000'000'000;
    return job;
}

TEST(AiRecords, IntegersTakeTheShortestForm) {
    // The values sit on the edges between forms. Up to 250 the value is its own byte; after that
    // the tag fb, fc or fd announces two, four or eight little-endian bytes. So 251 needs a tag
    // although it would fit in one byte.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {250, "fa"},
        {251, "fbfb00"},
        {65'535, "fbffff"},
        {65'536, "fc00000100"},
        {4'294'967'296ULL, "fd0000000001000000"},
    };
    for (const auto& [value, bytes] : cases) {
        SCOPED_TRACE(value);
        const RatingAccumulator accumulator{value, 0, 0};
        // The trailing 0000 is the accumulator's two other fields, each a single zero byte.
        EXPECT_EQ(hex_of(accumulator), std::string(bytes) + "0000");
        EXPECT_EQ(decode_value(hex(std::string(bytes) + "0000"), decode_rating_accumulator),
                  accumulator);
    }
}

TEST(AiRecords, EmptyModelRecordIsSixZeroBytes) {
    // Five empty texts give five zero lengths, and the zero time adds the sixth byte.
    EXPECT_EQ(hex_of(ModelRecord{}), "000000000000");
}

TEST(AiRecords, InferenceJobEndsWithStatusResultAndTimes) {
    InferenceJob job = pending_job();
    // 01 6a 01 6d 01 72 01 70, amount 05, then the tail.
    const std::string head = "016a016d0172017005";
    // 1'700'000'000'000 is 0x18bcfe56800, too large for four bytes, so the tag fd is followed by
    // its eight bytes with the lowest first.
    const std::string created = "fd0068e5cf8b010000";
    // After the head come status 00, an absent result hash 00, the creation time and an absent
    // completion time 00.
    EXPECT_EQ(hex_of(job), head + "00" + "00" + created + "00");

    job.status = InferenceStatus::cancelled;
    job.completed_at = 1'700'000'000'500;
    // Cancelled is index 02. The completion time is now present, so the tag 01 precedes it, and
    // adding 500 changes the two lowest bytes from 00 68 to f4 69.
    EXPECT_EQ(hex_of(job), head + "02" + "00" + created + "01" + "fdf469e5cf8b010000");
    EXPECT_EQ(decode_value(encode_record(job), decode_inference_job), job);
}

TEST(AiRecords, ComputeStatusCarriesItsVariantIndexThenFields) {
    ComputeJob job;
    job.job_id = "c";
    // The value 300 is above 250, so inside the status it appears as fb2c01. Completed itself is
    // index 03.
    job.status = compute_status::Completed{"w", "r", "k", 300};
    // job_id, type 00, three empty texts, fee, deadline, window, then the status.
    EXPECT_EQ(hex_of(job),
              "0163"
              "00"
              "000000"
              "000000"
              "03"
              "0177"
              "0172"
              "016b"
              "fb2c01"
              "0000");
    // Submitted has no fields, so its index 00 is followed at once by the job's last two integers.
    job.status = compute_status::Submitted{};
    EXPECT_EQ(hex_of(job),
              "0163"
              "00"
              "000000"
              "000000"
              "00"
              "0000");
}

TEST(AiRecords, DisputeEndsWithItsResolution) {
    DisputeRecord dispute;
    EXPECT_TRUE(hex_of(dispute).ends_with("00"));
    // Ten fields at their defaults take one zero byte each, the last being the absent resolution.
    EXPECT_EQ(encode_record(dispute).size(), 10u);
    dispute.resolution = dispute_resolution::Inconclusive{300};
    // 01 marks the resolution as present, 02 is the variant's index, and fb2c01 is 300.
    EXPECT_TRUE(hex_of(dispute).ends_with("0102fb2c01"));
    dispute.resolution = dispute_resolution::FraudConfirmed{1, 2, 3};
    EXPECT_TRUE(hex_of(dispute).ends_with("0100010203"));
}

TEST(AiRecords, EveryRecordReadsBackAndIgnoresTrailingBytes) {
    // Decoding ignores whatever follows the record: the second pass appends ff and must still give
    // an equal record. A caller that needs the input fully used cannot rely on decode_value for
    // that.
    const auto round_trip = [](const auto& record, auto decode) {
        auto bytes = encode_record(record);
        EXPECT_EQ(decode_value(bytes, decode), record);
        bytes.push_back(0xff);
        EXPECT_EQ(decode_value(bytes, decode), record);
    };
    InferenceJob completed = pending_job();
    completed.status = InferenceStatus::completed;
    completed.result_hash = std::string(64, 'a');
    completed.completed_at = 7;
    round_trip(ModelRecord{"h", "n", "v", "d", "who", 1'700'000'000}, decode_model_record);
    round_trip(completed, decode_inference_job);
    round_trip(RatingAccumulator{3, 12, 9}, decode_rating_accumulator);
    // The largest 64-bit value covers the eight-byte integer form at its upper end.
    round_trip(ProviderStake{"tlz", ~0ULL, 42}, decode_provider_stake);
    ComputeJob job{"id",
                   ComputeJobType::benchmark,
                   "m",
                   "i",
                   "r",
                   1,
                   2,
                   3,
                   compute_status::Challenged{"w", "v", "c", 4},
                   5,
                   6};
    round_trip(job, decode_compute_job);
    round_trip(DisputeRecord{"d",
                             "j",
                             "c",
                             "h",
                             "k",
                             {1, 2, 255},
                             7,
                             8,
                             9,
                             dispute_resolution::FalseAccusation{1, 2, 3}},
               decode_dispute_record);
    round_trip(SettlementRecord{"j", 1, 2, 3, 4, 5, SettlementOutcome::expired},
               decode_settlement_record);
    round_trip(WorkerRegistration{"w", 1, 2, true, 0.75, 3, 4, 5}, decode_worker_registration);
    round_trip(VerifierRegistration{"v", 1, 2, false, -1.5, 3, 4, 5}, decode_verifier_registration);
}

TEST(AiRecords, WorkerAndVerifierShareOneLayout) {
    const WorkerRegistration worker{"x", 1, 2, true, 1.0, 3, 4, 5};
    const VerifierRegistration verifier{"x", 1, 2, true, 1.0, 3, 4, 5};
    // Equal bytes mean the encoding does not say which of the two types it holds; the reader has
    // to know. A field added to just one type would break this test.
    EXPECT_EQ(encode_record(worker), encode_record(verifier));
    // The float is its eight little-endian IEEE-754 bytes.
    EXPECT_EQ(hex_of(worker),
              "0178"
              "01"
              "02"
              "01"
              "000000000000f03f"
              "030405");
}

TEST(AiRecords, MalformedValuesFailToDecode) {
    const std::string job = hex_of(pending_job());
    // The table mixes record types, so each entry carries a plain function pointer that reduces
    // decoding to yes or no. The lambdas below convert to it because they capture nothing.
    struct Case {
        std::string_view what;
        std::string bytes;
        bool (*decodes)(std::span<const std::uint8_t>);
    };
    const auto decodes_job = [](std::span<const std::uint8_t> bytes) {
        return decode_value(bytes, decode_inference_job).has_value();
    };
    const auto decodes_model = [](std::span<const std::uint8_t> bytes) {
        return decode_value(bytes, decode_model_record).has_value();
    };
    const auto decodes_worker = [](std::span<const std::uint8_t> bytes) {
        return decode_value(bytes, decode_worker_registration).has_value();
    };
    const auto decodes_settlement = [](std::span<const std::uint8_t> bytes) {
        return decode_value(bytes, decode_settlement_record).has_value();
    };
    const auto decodes_status = [](std::span<const std::uint8_t> bytes) {
        return decode_value(bytes, decode_compute_job_status).has_value();
    };
    // Each entry is well formed up to its bad part. The wide status index is 2^32, whose low 32
    // bits are zero, so cutting it to 32 bits would wrongly read as pending. The truncated text
    // claims five bytes and has four.
    const Case cases[] = {
        {"option tag 2", "016a016d01720170050002", decodes_job},
        {"status past the last",
         "016a016d0172017005"
         "03",
         decodes_job},
        {"status index wider than 32 bits",
         "016a016d0172017005"
         "fd0000000001000000",
         decodes_job},
        {"boolean byte 2", "0178010202", decodes_worker},
        {"integer tag 254", "0000000000fe", decodes_model},
        {"integer tag 255", "0000000000ff", decodes_model},
        {"invalid UTF-8", "01ff0000000000", decodes_model},
        {"truncated text", "0561626364", decodes_model},
        {"truncated integer", "0000000000fb01", decodes_model},
        {"outcome past the last",
         "016a"
         "0000000000"
         "05",
         decodes_settlement},
        {"status variant past the last", "08", decodes_status},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.decodes(hex(c.bytes)));
    }
    // Each proper prefix must fail, from empty input up to the job without its last byte. Two hex
    // digits make one byte, hence the halved size and the doubled cut.
    for (std::size_t cut = 0; cut < job.size() / 2; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(decodes_job(hex(job.substr(0, 2 * cut))));
    }
}

TEST(AiRecords, ViewsCheckLikeDecodersWithoutCopying) {
    const auto bytes = encode_record(pending_job());
    const auto view = decode_value(bytes, view_inference_job).value();
    EXPECT_EQ(view.requester, "r");
    // The requester's character sits after 01 6a 01 6d 01, at offset 5. Equal pointers show that
    // the view points into the buffer, so the buffer must outlive the view.
    EXPECT_EQ(view.requester.data(), reinterpret_cast<const char*>(bytes.data()) + 5);
    EXPECT_FALSE(decode_value(hex("01ff0000000000"), view_model_record).has_value());
}

}  // namespace
}  // namespace talyx::ai
