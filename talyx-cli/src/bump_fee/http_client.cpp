/*
 * Runs one HTTP request at a time on a reusable libcurl handle and turns the outcome into a status
 * with a body, or an error text. Both request methods reset the handle, set what is special to
 * them and pass on to perform, which sets the shared options, since the reset cleared them. During
 * the transfer libcurl hands headers and body to two callbacks, which fill sinks local to perform
 * and stop the transfer at a size limit. perform then works out which failure to report. The
 * helpers at the end build the URLs callers pass in.
 */
#include "bump_fee/http_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

namespace talyx::cli::bump_fee {

namespace {

struct BodySink {
    std::string body;
    bool too_long = false;
};

struct HeaderSink {
    std::size_t bytes = 0;
    bool too_long = false;
    bool ended = false;  // the last line was the blank one that ends a block of headers
};

// The library refuses a single header line longer than CURL_MAX_HTTP_HEADER on its own, as out of
// memory; the limit here is below it, so that either refusal means the headers passed it.
static_assert(HttpClient::kMaxHeaderBytes <= CURL_MAX_HTTP_HEADER);

// libcurl calls this for each piece of the body as it arrives, so the limit is checked before a
// piece is stored and memory stays bounded. A body of exactly kMaxBodyBytes still passes.
extern "C" std::size_t append_body(char* data, std::size_t size, std::size_t count, void* sink) {
    auto& target = *static_cast<BodySink*>(sink);
    const std::size_t length = size * count;
    if (target.body.size() + length > HttpClient::kMaxBodyBytes) {
        target.too_long = true;
        return 0;  // ends the transfer
    }
    target.body.append(data, length);
    return length;
}

// Called once per header line, the status line included. Bytes add up over all blocks of a
// transfer, so an interim answer before the final one counts too.
extern "C" std::size_t count_header(char* data, std::size_t size, std::size_t count, void* sink) {
    auto& target = *static_cast<HeaderSink*>(sink);
    const std::size_t length = size * count;
    target.bytes += length;
    if (target.bytes > HttpClient::kMaxHeaderBytes) {
        target.too_long = true;
        return 0;  // ends the transfer
    }
    // A blank line is "\r\n" or a bare "\n", hence at most 2 bytes. The first line of a further
    // block sets the flag back to false.
    target.ended = length <= 2 && (data[0] == '\r' || data[0] == '\n');
    return length;
}

// Prefers the text in the error buffer, which is more specific; libcurl may leave the buffer
// empty, and then the generic text for the code serves.
std::string describe(CURLcode code, const char* detail) {
    return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

// Owns what libcurl only points to: the header list and the error buffer must outlive the
// transfers that use them. Copies of an HttpClient share one Handle, so they must not run requests
// at the same time.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    curl_slist* json_headers = nullptr;
    long time_limit_ms = 0;
    char error[CURL_ERROR_SIZE] = {};

    // Also runs when create gives up halfway; both calls accept null.
    ~Handle() {
        curl_slist_free_all(json_headers);
        curl_easy_cleanup(curl);
    }
};

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds time_limit) {
    if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(code)));
    }
    auto handle = std::make_shared<Handle>();
    handle->curl = curl_easy_init();
    // "Expect:" keeps the library from waiting for a "100 Continue" the node never sends.
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
        // On failure libcurl returns null and leaves the old list alone, so the result goes
        // through a second pointer. Assigned directly, the null would lose the list the destructor
        // has to free.
        curl_slist* grown = curl_slist_append(handle->json_headers, header);
        if (grown == nullptr) {
            return std::unexpected(std::string("cannot allocate the request headers"));
        }
        handle->json_headers = grown;
    }
    if (handle->curl == nullptr) {
        return std::unexpected(std::string("cannot create an HTTP handle"));
    }
    handle->time_limit_ms = static_cast<long>(time_limit.count());
    return HttpClient(std::move(handle));
}

std::expected<HttpAnswer, std::string> HttpClient::get(const std::string& url) {
    // Clears the options of the request before, such as a POST body and its JSON headers, while
    // open connections stay usable.
    curl_easy_reset(handle_->curl);
    curl_easy_setopt(handle_->curl, CURLOPT_HTTPGET, 1L);
    return perform(url);
}

std::expected<HttpAnswer, std::string> HttpClient::post_json(const std::string& url,
                                                             std::string_view body) {
    curl_easy_reset(handle_->curl);
    curl_easy_setopt(handle_->curl, CURLOPT_POST, 1L);
    // The view need not end in a zero byte, so the length is given; otherwise libcurl would
    // measure the body with strlen. It does not copy the body either, which therefore has to stay
    // alive until perform returns.
    curl_easy_setopt(handle_->curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle_->curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle_->curl, CURLOPT_HTTPHEADER, handle_->json_headers);
    return perform(url);
}

std::expected<HttpAnswer, std::string> HttpClient::perform(const std::string& url) {
    CURL* curl = handle_->curl;
    BodySink sink;
    HeaderSink headers;
    // libcurl may not write to the buffer on a failure, and a message left from an earlier request
    // would then be reported for this one.
    handle_->error[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Only the node named by the URL is talked to, whatever the environment names as a proxy.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts. The time limit below covers the whole
    // transfer, and 0 means no limit.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, handle_->time_limit_ms);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, count_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    const CURLcode code = curl_easy_perform(curl);

    // Out of memory before the headers ended is the library's own refusal of a long line.
    const bool headers_too_long =
        headers.too_long || (code == CURLE_OUT_OF_MEMORY && !headers.ended);
    const std::string fault =
        headers_too_long
            ? fmt::format("response too large: headers exceed {} bytes", kMaxHeaderBytes)
            : describe(code, handle_->error);
    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // Status 0 means no status line arrived, so there is no answer to return. After one arrived, a
    // failure goes into answer.body instead, and the caller can still report the status.
    if (answer.status == 0) {
        return std::unexpected(fault);
    }
    // The string belongs to the handle, so it is copied into the answer.
    const char* content_type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
        content_type != nullptr) {
        answer.content_type = content_type;
    }
    // Tested before the code, because stopping in append_body also makes the transfer fail, with a
    // write error that would hide the real reason.
    if (sink.too_long) {
        answer.body = std::unexpected(
            fmt::format("response too large: body exceeds {} bytes", kMaxBodyBytes));
    } else if (code != CURLE_OK) {
        answer.body = std::unexpected(fault);
    } else {
        answer.body = std::move(sink.body);
    }
    return answer;
}

// The path has to bring its own leading "/", as none is added: a base ending in "//" with "/tx/ab"
// is joined by a single slash.
std::string request_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return std::string(base) + std::string(path);
}

std::string percent_encode(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            encoded += c;
        } else {
            // The cast keeps bytes above 0x7F from being formatted as negative numbers where char
            // is signed. "/" becomes "%2F", and the two bytes of "é" become "%C3%A9".
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

}  // namespace talyx::cli::bump_fee
