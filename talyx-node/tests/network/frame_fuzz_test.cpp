/*
 * Feeds made-up and damaged frames to the codec's decode and fails if something that decoded
 * cannot be encoded again. One test builds random frames from nothing, the other starts from the
 * frames of seed_frames and alters their payloads. Both hand each frame to check_decodes_safely,
 * where an error from decode is as good an outcome as a message. The generators have fixed seeds,
 * so a failing round comes back on the next run.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/network/codec.hpp>
#include <talyx/testing/network_support.hpp>

namespace talyx::node::network {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seeds for mutation: valid frames of several kinds.
std::vector<Bytes> seed_frames() {
    auto block = testing::sample_block(3, 40);
    std::vector<NetworkMessage> messages = {
        new_version("talyx-dev-1", 5),
        message::Block{block},
        message::Peers{{testing::ipv4(1, 2, 3, 4, 80)}},
        message::Inv{{{InvType::block, block.hash()}}},
        message::CompactBlock{CompactBlockMsg{block.header, 1, {{1, 2, 3, 4, 5, 6}}, {}}},
        message::ChatBan{ChatBanPayload{"a", "b", 1, "c", {9}}},
    };
    std::vector<Bytes> frames;
    frames.reserve(std::size(messages));
    for (const auto& message : messages) {
        frames.push_back(encode(message).value());
    }
    return frames;
}

// Whatever the bytes, decoding returns a value or an error; what decodes also encodes.
void check_decodes_safely(const Bytes& input) {
    auto decoded = decode(input);
    if (decoded) {
        // Success is the only thing checked here: the new bytes may differ from the input, since
        // decode ignores bytes left over after a record.
        EXPECT_TRUE(encode(*decoded));
    }
}

TEST(FrameFuzz, RandomFramesNeverBreakTheDecoder) {
    std::mt19937_64 random(20261216);
    auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    for (int round = 0; round < 20'000; ++round) {
        std::size_t length = random() % 64;
        // Types 0 to 23 exist, so 24 and 25 exercise the refusal of an unknown type as well.
        Bytes frame = {static_cast<std::uint8_t>(random() % 26)};
        // One round in eight announces an arbitrary length, which mostly ends in a length error.
        // The others announce the true one, so that the payload decoder is reached.
        std::uint32_t announced = random() % 8 == 0 ? static_cast<std::uint32_t>(random())
                                                    : static_cast<std::uint32_t>(length);
        for (int i = 0; i < 4; ++i) {
            frame.push_back(static_cast<std::uint8_t>(announced >> (8 * i)));
        }
        for (std::size_t i = 0; i < length; ++i) {
            frame.push_back(byte());
        }
        check_decodes_safely(frame);
    }
}

TEST(FrameFuzz, MutatedValidFramesNeverBreakTheDecoder) {
    std::mt19937_64 random(7);
    auto seeds = seed_frames();
    for (int round = 0; round < 20'000; ++round) {
        Bytes frame = seeds[random() % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < edits; ++i) {
            // Edits stay behind the header, leaving type and length intact. The modulo needs a
            // seed with a payload, so a kind such as VerAck cannot be one.
            std::size_t at = kFrameHeaderLength + random() % (frame.size() - kFrameHeaderLength);
            frame[at] = static_cast<std::uint8_t>(random());
        }
        if (random() % 4 == 0) {
            // The new size runs from 0 to one byte short, so the cut may fall inside the header.
            frame.resize(random() % frame.size());
        }
        check_decodes_safely(frame);
    }
}

}  // namespace
}  // namespace talyx::node::network
