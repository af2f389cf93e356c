/*
 * Reads optional unsigned numbers from a request's query string. pagination_query and limit_query
 * pass their field names to read_fields, which splits the string into pairs, decodes key and
 * value, and gives the value of a wanted key to parse_number. Results come back in the order of
 * the names, with nullopt for a field the query lacks; the first fault ends the reading with a
 * 400.
 */
#include <array>
#include <charconv>

#include <fmt/format.h>

#include <talyx/rpc/extract.hpp>

#include "extract/percent_decode.hpp"

namespace talyx::rpc {

namespace {

Rejection query_rejection(std::string_view detail) {
    return HttpResponse::text(400, fmt::format("Failed to deserialize query string: {}", detail));
}

// The decimal text of an unsigned 64-bit number, with at most one leading "+".
std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
    // from_chars takes no "+", so one is removed here and "++5" still fails. In a query the sign
    // has to be escaped: "%2B5" arrives as "+5" and gives 5, while a bare "+5" arrives as " 5" and
    // is refused.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::unexpected("cannot parse integer from empty string");
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range) {
        return std::unexpected("number too large to fit in target type");
    }
    if (error != std::errc{} || stop != end) {
        return std::unexpected("invalid digit found in string");
    }
    return value;
}

// Reads the named fields from a form-encoded query; other keys are ignored.
template <std::size_t N>
std::expected<std::array<std::optional<std::uint64_t>, N>, Rejection> read_fields(
    std::string_view query, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::uint64_t>, N> values;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        // Moves on before the pair is looked at, so that skipping an empty pair, as in "a=1&&b=2",
        // cannot repeat it.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto eq = pair.find('=');
        // Decoding follows the splitting, so an escaped "%26" or "%3D" stays part of its key or
        // value.
        const auto key = percent_decode(pair.substr(0, eq), PlusSign::space);
        const auto value = eq == std::string_view::npos
                               ? std::string{}
                               : percent_decode(pair.substr(eq + 1), PlusSign::space);
        for (std::size_t i = 0; i < N; ++i) {
            if (key != names[i]) {
                continue;
            }
            // Tested before parsing, so "limit=5&limit=x" is reported as a duplicate.
            if (values[i]) {
                return std::unexpected(query_rejection(fmt::format("duplicate field `{}`", key)));
            }
            auto number = parse_number(value);
            if (!number) {
                return std::unexpected(query_rejection(fmt::format("{}: {}", key, number.error())));
            }
            values[i] = *number;
        }
    }
    return values;
}

}  // namespace

std::expected<PaginationQuery, Rejection> pagination_query(const HttpRequest& request) {
    TALYX_TRY(auto values, read_fields<2>(request.query, {"limit", "offset"}));
    return PaginationQuery{values[0], values[1]};
}

std::expected<LimitQuery, Rejection> limit_query(const HttpRequest& request) {
    TALYX_TRY(auto values, read_fields<1>(request.query, {"limit"}));
    return LimitQuery{values[0]};
}

}  // namespace talyx::rpc
