/*
 * Pins the JSON text that to_json and dump produce for the module's records. Records are built by
 * position with tiny field values and compared with literal strings, so key order, nulls, status
 * names and number format are all part of the check. Strings and nested values must match the JSON
 * library's own dump, while doubles follow a separate shortest-form rule that is tested on fixed
 * and pseudo-random values.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include <talyx/ai/json.hpp>

namespace talyx::ai {
namespace {

TEST(AiJson, PendingJobShowsNullsAndStatusName) {
    InferenceJob job{"j",          "m", "r",         "p", 5, InferenceStatus::pending,
                     std::nullopt, 7,   std::nullopt};
    EXPECT_EQ(dump(to_json(job)),
              R"({"job_id":"j","model_hash":"m","requester":"r","provider":"p","amount_sat":5,)"
              R"("status":"Pending","result_hash":null,"created_at":7,"completed_at":null})");
    // The same job is filled in to show that the fields printed as null above turn into plain
    // values, without a wrapper around them.
    job.status = InferenceStatus::completed;
    job.result_hash = "h";
    job.completed_at = 9;
    EXPECT_EQ(to_json(job)["status"], "Completed");
    EXPECT_EQ(to_json(job)["result_hash"], "h");
}

TEST(AiJson, KeysStandInDeclarationOrder) {
    // The dumped text is compared, not the Json value, because only the text shows the order of
    // the keys.
    EXPECT_EQ(dump(to_json(ModelRecord{"h", "n", "v", "d", "b", 3})),
              R"({"model_hash":"h","name":"n","version":"v","description":"d",)"
              R"("registered_by":"b","registered_at":3})");
    EXPECT_EQ(dump(to_json(ProviderStake{"p", 1, 2})),
              R"({"provider":"p","staked_sat":1,"last_updated":2})");
    EXPECT_EQ(
        dump(to_json(SettlementRecord{"j", 1, 2, 3, 4, 5, SettlementOutcome::fraud_convicted})),
        R"({"job_id":"j","worker_reward_sat":1,"verifier_reward_sat":2,)"
        R"("protocol_fee_sat":3,"slash_sat":4,"settled_at":5,"outcome":"FraudConvicted"})");
    EXPECT_EQ(dump(to_json(ModelReputation{"m", 2, 4.5, 1, 2.25})),
              R"({"model_hash":"m","total_ratings":2,"avg_rating":4.5,"completions":1,)"
              R"("score":2.25})");
}

TEST(AiJson, TextsAreWrittenAsTheLibraryWritesThem) {
    // The fields cover a quote, a newline, a two-byte UTF-8 character, a control byte and an empty
    // text, which are the places where two writers could escape differently.
    const Json record = to_json(ModelRecord{"q\"uote", "line\nbreak", "\xC3\xA9", "\x01", "", 0});
    EXPECT_EQ(dump(record), record.dump());
    const Json nested = {{"list", {1, -2, true, nullptr, "x"}}, {"empty", Json::object()}};
    EXPECT_EQ(dump(nested), nested.dump());
}

TEST(AiJson, VariantsWithFieldsAreSingleKeyObjects) {
    // A status without fields is a bare string, while one with fields is an object whose single
    // key is the variant's name.
    const std::pair<ComputeJobStatus, std::string_view> statuses[] = {
        {compute_status::Submitted{}, R"("Submitted")"},
        {compute_status::Assigned{"w"}, R"({"Assigned":{"worker":"w"}})"},
        {compute_status::Computing{"w"}, R"({"Computing":{"worker":"w"}})"},
        {compute_status::Completed{"w", "r", "c", 4},
         R"({"Completed":{"worker":"w","result_hash":"r","commitment_hash":"c","submitted_at":4}})"},
        {compute_status::Challenged{"w", "v", "c", 4},
         R"({"Challenged":{"worker":"w","verifier":"v","challenge_result_hash":"c",)"
         R"("challenged_at":4}})"},
        {compute_status::Finalized{"r", 4},
         R"({"Finalized":{"result_hash":"r","finalized_at":4}})"},
        {compute_status::Cancelled{}, R"("Cancelled")"},
        {compute_status::Expired{}, R"("Expired")"},
    };
    for (const auto& [status, text] : statuses) {
        EXPECT_EQ(dump(to_json(status)), text);
    }
    // The signature is empty and the resolution absent: the first prints as an empty string, the
    // second as null.
    DisputeRecord dispute{"d", "j", "c", "h", "k", {}, 1, 2, 3, std::nullopt};
    EXPECT_EQ(dump(to_json(dispute)),
              R"({"dispute_id":"d","job_id":"j","challenger":"c","challenger_result_hash":"h",)"
              R"("commitment_hash":"k","challenger_signature":"","challenge_deposit_sat":1,)"
              R"("filed_at":2,"evidence_deadline_ts":3,"resolution":null})");
    // The bytes 0 and 255 show that each byte takes two digits, so the leading zero is kept.
    dispute.challenger_signature = {0, 255};
    dispute.resolution = dispute_resolution::Inconclusive{9};
    // The endpoints show signatures as text; the stored bytes are shown in hex.
    EXPECT_EQ(dump(to_json(dispute)["challenger_signature"]), R"("00ff")");
    EXPECT_EQ(dump(to_json(dispute)["resolution"]), R"({"Inconclusive":{"resolved_at":9}})");
    EXPECT_EQ(dump(to_json(DisputeResolution(dispute_resolution::FalseAccusation{1, 2, 3}))),
              R"({"FalseAccusation":{"verifier_slash_sat":1,"worker_bonus_sat":2,)"
              R"("resolved_at":3}})");
}

TEST(AiJson, FloatsAreShortestRoundTripAndNonFiniteIsNull) {
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {3.375, "3.375"},
        // The library's own writer spends a digit more on these.
        {46038.69874395437, "46038.69874395437"},
        {3954257243.417135, "3954257243.417135"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) {
        // The value under test passes through a whole record, so the check covers to_json as well
        // as dump.
        WorkerRegistration worker{"w", 0, 0, true, value, 0, 0, 0};
        EXPECT_EQ(dump(to_json(worker)["reputation_score"]), text);
    }
    EXPECT_EQ(dump(to_json(VerifierRegistration{"v", 1, 2, false, 1.0, 3, 4, 5})),
              R"({"verifier_id":"v","stake_sat":1,"registered_at":2,"active":false,)"
              R"("reputation_score":1.0,"total_challenges":3,"successful_challenges":4,)"
              R"("false_challenges":5})");

    // Shortest: no text of fewer significant digits reads back to the same value.
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Shifting right by 11 leaves 53 random bits, which a double holds exactly. The exponent
        // runs from -40 to 39, so values reach from below 2^13 to below 2^92 and cover both
        // fractions and large whole numbers.
        const double value = std::ldexp(static_cast<double>(random() >> 11), -40 + i % 80);
        const std::string text = dump(Json(value));
        EXPECT_EQ(std::stod(text), value) << text;
        std::string digits;
        // Collect the mantissa's digits only. Without an exponent find_first_of returns npos and
        // substr keeps the whole text.
        for (char c : text.substr(0, text.find_first_of("eE"))) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
        // Leading and trailing zeros only place the decimal point. For example, 0.1 gives "01",
        // which becomes "1", and 1200.0 gives "12000", which becomes "12".
        digits.erase(0, digits.find_first_not_of('0'));
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
        }
        // A single digit cannot be shortened, and its precision below would be -1.
        if (digits.size() > 1) {
            char shorter[64];
            // The %e format prints one digit before the point, so a precision of size - 2 yields
            // one significant digit fewer. For 3.375, four digits become 3.38e+00, which reads
            // back as another value.
            std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits.size()) - 2,
                          value);
            EXPECT_NE(std::stod(shorter), value) << text;
        }
    }
}

}  // namespace
}  // namespace talyx::ai
