#pragma once

#include <algorithm>
#include <cstdint>

#include <talyx/rpc/extract.hpp>

namespace talyx::rpc::handlers {

// How many entries a list route answers: its default without a limit, else the limit lowered to
// the route's cap.
inline std::uint64_t list_count(const LimitQuery& query, std::uint64_t default_count,
                                std::uint64_t max_count) {
    return query.limit ? std::min(*query.limit, max_count) : default_count;
}

}  // namespace talyx::rpc::handlers
