#include "main/open_file_limit.hpp"

#include <algorithm>
#include <limits>
#include <sys/resource.h>

namespace talyx::cli {

namespace {

// Room for the usual connection caps and the stores, with the stores' table files to grow into:
// the usual soft limit of 1,024 descriptors would refuse clients long before the server's own
// bounds, which choose whom to refuse, are reached.
constexpr rlim_t kWantedDescriptors = 4096;

std::uint64_t as_count(rlim_t limit) {
    return limit == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit;
}

}  // namespace

std::uint64_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWantedDescriptors) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                              ? kWantedDescriptors
                              : std::min(kWantedDescriptors, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return as_count(limit.rlim_cur);
}

}  // namespace talyx::cli
