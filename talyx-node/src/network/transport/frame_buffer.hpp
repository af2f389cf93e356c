#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <talyx/node/network/codec.hpp>

namespace talyx::node::network::detail {

// One frame being received. The buffer grows with the payload bytes that arrive, never further
// ahead of them than what has arrived already (or one step at the start), so a peer announcing a
// large frame and sending little of it makes us hold little.
class FrameBuffer {
  public:
    static constexpr std::size_t kFirstStep = 16 * 1024;

    FrameBuffer(FrameBytes header, std::size_t announced)
        : bytes_(std::move(header)), header_(bytes_.size()), announced_(announced) {}

    // Where the next payload bytes go; empty once the payload is complete.
    std::span<std::uint8_t> room() {
        if (header_ + received_ == bytes_.size()) {
            const std::size_t remaining = announced_ - received_;
            const std::size_t size =
                bytes_.size() + std::min(remaining, std::max(received_, kFirstStep));
            // Exactly this much: the vector's own growth could double past what arrived.
            bytes_.reserve(size);
            bytes_.resize(size);
        }
        return std::span(bytes_).subspan(header_ + received_);
    }

    void arrived(std::size_t count) { received_ += count; }

    std::size_t received() const { return received_; }
    std::size_t announced() const { return announced_; }
    bool complete() const { return received_ == announced_; }
    std::size_t capacity() const { return bytes_.capacity(); }
    // The whole frame, header first, once complete.
    const FrameBytes& bytes() const { return bytes_; }

  private:
    FrameBytes bytes_;
    std::size_t header_;
    std::size_t announced_;
    std::size_t received_ = 0;
};

}  // namespace talyx::node::network::detail
