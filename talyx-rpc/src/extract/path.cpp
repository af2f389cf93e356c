/*
 * Turns a named path parameter into text or an unsigned number, or into the response refusing it.
 * path_u32 and path_u64 share path_number, which gets its text from path_text, so an absent
 * parameter is answered 500 and text that is no number 400.
 */
#include <charconv>

#include <fmt/format.h>

#include <talyx/rpc/extract.hpp>

namespace talyx::rpc {

namespace {

template <typename Number>
std::expected<Number, Rejection> path_number(const PathParams& params, std::string_view name,
                                             std::string_view type_name) {
    TALYX_TRY(auto text, path_text(params, name));
    Number value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars reads "12a" as 12 and stops at "a", so stop must also have reached the end. "+5",
    // "-1" and, for a u32, 4294967296 are refused as well.
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::unexpected(HttpResponse::text(
            400,
            fmt::format("Cannot parse `{}` with value `{}` to a `{}`", name, text, type_name)));
    }
    return value;
}

}  // namespace

std::expected<std::string, Rejection> path_text(const PathParams& params, std::string_view name) {
    if (const auto* value = params.find(name)) {
        return *value;
    }
    // The router fills every parameter of the route it matched.
    return std::unexpected(
        HttpResponse::text(500, fmt::format("No path parameter named `{}`", name)));
}

std::expected<std::uint32_t, Rejection> path_u32(const PathParams& params, std::string_view name) {
    return path_number<std::uint32_t>(params, name, "u32");
}

std::expected<std::uint64_t, Rejection> path_u64(const PathParams& params, std::string_view name) {
    return path_number<std::uint64_t>(params, name, "u64");
}

}  // namespace talyx::rpc
