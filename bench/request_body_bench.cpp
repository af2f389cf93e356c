// Decoding 1 MB request bodies into their record, against parsing the same body into a document
// with nlohmann's `json::parse` in the same run: deep nesting in an unknown member, 50,000
// unknown members, and one long text full of escapes.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "requests/requests.hpp"

namespace {

using talyx::rpc::CancelInferenceRequest;

constexpr std::size_t kBodyBytes = 1'000'000;

// The prefix and opening brackets take 20,021 bytes. The loop leaves room for the 20,000 closing
// brackets, and the final 0 completes the list after its trailing comma, so the result is valid
// JSON of 999,999 bytes.
std::string deep_body() {
    constexpr std::size_t kDepth = 20'000;
    std::string body = R"({"job_id": "j", "x": )" + std::string(kDepth, '[');
    while (body.size() + kDepth + 8 < kBodyBytes) {
        body += "12345,";
    }
    return body + "0" + std::string(kDepth, ']') + "}";
}

// The size follows from the member count, not from kBodyBytes: 50,000 members of 19 bytes plus
// their digits make 1,188,905 bytes in all.
std::string wide_body() {
    std::string body = R"({"job_id": "j")";
    for (int i = 0; i < 50'000; ++i) {
        body += ", \"member" + std::to_string(i) + "\": \"value\"";
    }
    return body + "}";
}

// Each 13-byte unit is appended whole, so no escape is cut. The 16 spare bytes cover the last
// unit's overshoot and the closing quote and brace; the body ends at 999,987 bytes.
std::string escaped_body() {
    std::string body = R"({"job_id": ")";
    while (body.size() < kBodyBytes - 16) {
        body += R"(a\n\"\u00e9\\)";
    }
    return body + "\"}";
}

std::string body_of(int shape) {
    switch (shape) {
        case 0:
            return deep_body();
        case 1:
            return wide_body();
        default:
            return escaped_body();
    }
}

void BM_NlohmannParseBaseline(benchmark::State& state) {
    const auto body = body_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParseBaseline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_DecodeRequestBody(benchmark::State& state) {
    const auto body = body_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto record =
            talyx::runtime::json::read_leading_record(body, CancelInferenceRequest::json_shape());
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!record) {
            state.SkipWithError(record.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeRequestBody)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
