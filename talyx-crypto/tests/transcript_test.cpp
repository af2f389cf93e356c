/*
 * Replays recorded transcript cases from a JSON file and compares each challenge, as hex, with the
 * recorded one. The first test is driven by the data: each case with an op list gets a fresh
 * Transcript and its ops run on it in file order, since a challenge depends on what went in
 * before. The second builds a long case in code and checks its last challenge alone.
 */
#include "transcript/transcript.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/hex.hpp>
#include <talyx/testing/vectors.hpp>

#include "transcript/ascii.hpp"

namespace talyx::crypto::transcript {
namespace {

TEST(TranscriptTest, ReproducesEveryPinnedTranscript) {
    const auto vectors = testing::load_vectors("merlin.json");
    for (const auto& c : vectors["cases"]) {
        SCOPED_TRACE(c["id"].get<std::string>());
        if (!c.contains("ops")) {
            continue;  // described in prose; see the next test
        }
        Transcript transcript(c["transcript_label"].get<std::string>());
        for (const auto& op : c["ops"]) {
            const auto kind = op["op"].get<std::string>();
            const auto label = op["label"].get<std::string>();
            if (kind == "append_message") {
                transcript.append_message(label, testing::hex_bytes(op["message"]));
            } else if (kind == "append_u64") {
                // The file holds the number as a decimal string, and stoull reads it over the full
                // 64-bit range.
                transcript.append_u64(label, std::stoull(op["value"].get<std::string>()));
            } else if (kind == "challenge_bytes") {
                // The buffer's size carries the requested length into the call.
                std::vector<std::uint8_t> out(op["length"].get<std::size_t>());
                transcript.challenge_bytes(label, out);
                EXPECT_EQ(runtime::to_hex(out), op["expected"].get<std::string>()) << label;
            } else if (kind == "challenge_scalar") {
                EXPECT_EQ(runtime::to_hex(transcript.challenge_scalar(label).to_bytes()),
                          op["expected_scalar"].get<std::string>())
                    << label;
            } else {
                // Ends the whole test, so an op this loop does not know cannot be skipped
                // unnoticed.
                FAIL() << "unknown op " << kind;
            }
        }
    }
}

// The published "complex" transcript: long messages and challenges fed back in.
TEST(TranscriptTest, ReproducesTheLongFeedbackTranscript) {
    const auto vectors = testing::load_vectors("merlin.json");
    const auto& c = vectors["cases"][4];
    // The case is picked by position, so a reordered file stops here instead of failing on a wrong
    // challenge.
    ASSERT_EQ(c["id"], "merlin-5");
    Transcript transcript("test protocol");
    transcript.append_message("step1", ascii_bytes("some data"));
    const std::vector<std::uint8_t> big_data(1024, 0x63);
    std::vector<std::uint8_t> challenge(32);
    // Each round overwrites the buffer and then appends it, so an error in any round reaches the
    // final value.
    for (int i = 0; i < 32; ++i) {
        transcript.challenge_bytes("challenge", challenge);
        transcript.append_message("bigdata", big_data);
        transcript.append_message("challengedata", challenge);
    }
    EXPECT_EQ(runtime::to_hex(challenge), c["expected_last_challenge"].get<std::string>());
}

}  // namespace
}  // namespace talyx::crypto::transcript
