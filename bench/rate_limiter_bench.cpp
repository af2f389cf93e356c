// The HTTP rate limit's table: a check over 10,000 client addresses, against a bare map look-up
// of the same addresses, and the table's memory per client after 1,000,000 clients.

#include <malloc.h>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/rate_limiter.hpp"

namespace {

using talyx::rpc::RateLimiter;

std::vector<boost::asio::ip::address> clients(std::size_t count) {
    std::vector<boost::asio::ip::address> addresses;
    addresses.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        addresses.emplace_back(boost::asio::ip::address_v4(0x0A000000u + i));
    }
    return addresses;
}

void BM_MapLookupBaseline(benchmark::State& state) {
    const auto addresses = clients(10'000);
    std::unordered_map<boost::asio::ip::address, std::uint64_t> counts;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(++counts[addresses[i]]);
        i = (i + 1) % addresses.size();
    }
}
BENCHMARK(BM_MapLookupBaseline);

void BM_RateLimiterCheck(benchmark::State& state) {
    const auto addresses = clients(10'000);
    std::uint64_t now = 1'700'000'000;
    // Each pass over the clients is a new minute, so every check is admitted.
    RateLimiter limiter([&now] { return now; });
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(limiter.check(addresses[i]));
        if (++i == addresses.size()) {
            i = 0;
            now += 61;
        }
    }
}
BENCHMARK(BM_RateLimiterCheck);

void BM_RateLimiterMemoryPerClient(benchmark::State& state) {
    const auto addresses = clients(1'000'000);
    for (auto _ : state) {
        const auto before = mallinfo2().uordblks;
        RateLimiter limiter([] { return std::uint64_t{1'700'000'000}; }, addresses.size());
        for (const auto& address : addresses) {
            limiter.check(address);
        }
        const auto after = mallinfo2().uordblks;
        state.counters["bytes_per_client"] =
            static_cast<double>(after - before) / static_cast<double>(addresses.size());
        state.counters["table_mib"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_RateLimiterMemoryPerClient)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
