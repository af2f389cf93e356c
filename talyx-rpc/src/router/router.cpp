/*
 * Joins the route table with the registered handlers at construction, then resolves a request in
 * steps: split the path, find the best-fitting pattern, check the method and last decode the
 * parameters. Segments are views, into the static table for routes and into the caller's path
 * during a match.
 */
#include "router/router.hpp"

#include <algorithm>
#include <optional>

#include <talyx/primitives/record/utf8.hpp>

#include "extract/percent_decode.hpp"

namespace talyx::rpc {

namespace {

// An empty path and "/" both give one empty segment, and a trailing slash adds one: "/tip/" gives
// "tip" and "", so it does not match "/tip".
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    while (true) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        path.remove_prefix(slash + 1);
    }
}

bool is_parameter(std::string_view segment) {
    return segment.starts_with(':');
}

// Where the route's pattern takes the path, the positions of its parameters in order; a
// literal segment outranks a parameter in the same place.
std::optional<std::vector<bool>> shape_of_match(const std::vector<std::string_view>& pattern,
                                                const std::vector<std::string_view>& path) {
    if (pattern.size() != path.size()) {
        return std::nullopt;
    }
    std::vector<bool> parameters(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (is_parameter(pattern[i])) {
            if (path[i].empty()) {
                return std::nullopt;
            }
            parameters[i] = true;
        } else if (pattern[i] != path[i]) {
            return std::nullopt;
        }
    }
    return parameters;
}

bool is_utf8(std::string_view text) {
    return !primitives::record::find_invalid_utf8(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

// The first handler registered under a pattern is taken. A route without one is left out, so its
// path answers 404 unless another pattern fits.
Router::Router(const HandlerSet& handlers) {
    for (const auto& spec : route_table()) {
        auto found = std::find_if(handlers.entries.begin(), handlers.entries.end(),
                                  [&](const auto& entry) { return entry.first == spec.path; });
        if (found != handlers.entries.end()) {
            routes_.push_back(Route{&spec, found->second, split_path(spec.path)});
        }
    }
}

std::expected<Router::Match, HttpResponse> Router::match(std::string_view method,
                                                         std::string_view path) const {
    const auto segments = split_path(path);
    const Route* best = nullptr;
    std::vector<bool> best_shape;
    for (const auto& route : routes_) {
        auto shape = shape_of_match(route.segments, segments);
        // False sorts below true, so the earliest differing segment decides: for
        // /ai/compute/job/submit the shape 0,0,0,0 beats the 0,0,0,1 of /ai/compute/job/:job_id.
        if (shape && (best == nullptr || *shape < best_shape)) {
            best = &route;
            best_shape = std::move(*shape);
        }
    }
    if (best == nullptr) {
        return std::unexpected(HttpResponse::empty(404));
    }
    // The method plays no part in the choice above: GET /ai/compute/job/submit gets 405 even where
    // GET /ai/compute/job/:job_id is served.
    if (best->spec->method != method) {
        return std::unexpected(HttpResponse::empty(405));
    }
    Match match{best, {}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!best_shape[i]) {
            continue;
        }
        // Decoding comes after the split, so an encoded slash stays inside its parameter.
        auto value = percent_decode(segments[i], PlusSign::literal);
        if (!is_utf8(value)) {
            return std::unexpected(HttpResponse::text(
                400, "Invalid URL: Cannot parse `" + std::string(best->segments[i].substr(1)) +
                         "` as UTF-8 text"));
        }
        match.params.add(std::string(best->segments[i].substr(1)), std::move(value));
    }
    return match;
}

}  // namespace talyx::rpc
