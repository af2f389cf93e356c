#pragma once

// The HTTP client of the fee-bump tool: one libcurl handle for both requests, http and https
// only, no proxy, a time limit per request from connecting until the body has been read.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace talyx::cli::bump_fee {

struct HttpAnswer {
    long status = 0;
    std::string content_type;  // empty when the answer names none
    // The whole body, or why it could not be read after the status line came ("response too
    // large: ..." for headers or a body past their limits).
    std::expected<std::string, std::string> body;

    bool success() const { return status >= 200 && status <= 299; }
};

class HttpClient {
  public:
    // A node's answers are a few kilobytes; a longer body is refused unread, and so are longer
    // headers (status line included).
    static constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
    static constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 10;

    // Fails with the library's description when no handle can be made.
    static std::expected<HttpClient, std::string> create(std::chrono::milliseconds time_limit);

    // Failures to send or to receive a status line come back as the library's description, or as
    // "response too large: ..." when the headers pass their limit.
    std::expected<HttpAnswer, std::string> get(const std::string& url);
    std::expected<HttpAnswer, std::string> post_json(const std::string& url, std::string_view body);

  private:
    struct Handle;
    explicit HttpClient(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

    std::expected<HttpAnswer, std::string> perform(const std::string& url);

    std::shared_ptr<Handle> handle_;
};

// base + path, with every "/" at the end of base dropped first.
std::string request_url(std::string_view base, std::string_view path);

// The text with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// written as "%XX", so that it stays one path segment.
std::string percent_encode(std::string_view text);

}  // namespace talyx::cli::bump_fee
