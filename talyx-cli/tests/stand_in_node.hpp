/*
 * Listens on a loopback port picked by the system and serves it from one background thread, which
 * reads a request, asks the answer function, records the request and sends the reply before it
 * accepts the next connection. A stalled or silent reply therefore holds up later clients until
 * its own client closes. Waits for connections and incoming bytes also watch the stop token, which
 * lets the destructor end the thread. The recorded requests are shared with the test's thread
 * under a mutex.
 */
#pragma once

// A stand-in for a node's HTTP interface on 127.0.0.1: each request is answered by the test's
// function, one request per connection; a reply may also stall to let a client's time limit
// strike.

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace talyx::cli::testing {

struct StandInRequest {
    std::string method;
    std::string target;
    std::string headers;  // the header lines as received
    std::string body;
};

struct StandInReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Further header lines, each ending in "\r\n".
    std::string extra_headers;
    // Sends the status line, the headers and this many bytes of the body, then waits until the
    // client gives up (all of the body when not set).
    std::optional<std::size_t> stall_after;
    // Sends nothing at all and waits.
    bool silent = false;
};

class StandInNode {
  public:
    using Answer = std::function<StandInReply(const StandInRequest&)>;

    // The answer function runs on the server thread, so state it shares with the test needs its
    // own synchronisation, and an exception leaving it would terminate the process.
    explicit StandInNode(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in `address` is still zero, so bind picks a free one and getsockname writes it
        // back.
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("stand-in listener failed");
        }
        port_ = ntohs(address.sin_port);
        // Started last, when the socket already listens: a client may connect as soon as the
        // constructor returns.
        server_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }

    // The thread must be joined before the listener is closed, or it could still poll a descriptor
    // number that has since been reused.
    ~StandInNode() {
        server_.request_stop();
        server_.join();
        ::close(listener_);
    }

    StandInNode(const StandInNode&) = delete;
    StandInNode& operator=(const StandInNode&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<StandInRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Whether the descriptor became readable before a stop was asked for.
    static bool readable(int fd, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd watched{fd, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request goes unnoticed. A hang-up or socket
            // error also counts as readable, and the caller's recv then reports it.
            if (::poll(&watched, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // One call may take only part of the bytes. Without MSG_NOSIGNAL, writing to a
            // connection the client has closed would raise SIGPIPE and kill the test process.
            const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }

    // The request head and its Content-Length body, or nothing when the client went away.
    static std::optional<StandInRequest> read_request(int fd, const std::stop_token& stop) {
        std::string data;
        std::size_t head_end = std::string::npos;
        std::size_t body_length = 0;
        // The head may arrive in pieces, and body_length is known only once it is complete. With
        // the blank line found at 100 and a body of 20, reading goes on until 124 bytes are there.
        while (head_end == std::string::npos || data.size() < head_end + 4 + body_length) {
            if (!readable(fd, stop)) {
                return std::nullopt;
            }
            char chunk[65536];
            const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
            if (count <= 0) {
                return std::nullopt;
            }
            data.append(chunk, static_cast<std::size_t>(count));
            if (head_end == std::string::npos &&
                (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                // A match past the head is body text and doesn't count. Without the header the
                // body is taken as empty; 16 is the length of "Content-Length: ".
                if (at != std::string::npos && at < head_end) {
                    body_length = std::stoul(data.substr(at + 16));
                }
            }
        }
        StandInRequest request;
        const std::string head = data.substr(0, head_end);
        const auto first_space = head.find(' ');
        const auto second_space = head.find(' ', first_space + 1);
        request.method = head.substr(0, first_space);
        // In "GET /tip HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
        // position 4.
        request.target = head.substr(first_space + 1, second_space - first_space - 1);
        // The last header line comes without its "\r\n", because the head was cut before the blank
        // line.
        request.headers = head.substr(head.find("\r\n") + 2);
        request.body = data.substr(head_end + 4, body_length);
        return request;
    }

    void serve(const std::stop_token& stop) {
        while (readable(listener_, stop)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            if (auto request = read_request(connection, stop)) {
                const StandInReply reply = answer_(*request);
                {
                    // Recorded before any of the reply is sent, so a client that has its reply can
                    // count on finding the request in requests().
                    std::lock_guard lock(mutex_);
                    requests_.push_back(std::move(*request));
                }
                if (!reply.silent) {
                    // Content-Length gives the whole body even when the reply stalls: a 10-byte
                    // body with stall_after 4 announces 10 and sends 4, which keeps the client
                    // waiting.
                    std::string head =
                        "HTTP/1.1 " + std::to_string(reply.status) +
                        " Stand-in Reason\r\nContent-Length: " + std::to_string(reply.body.size()) +
                        "\r\n";
                    if (!reply.content_type.empty()) {
                        head += "Content-Type: " + reply.content_type + "\r\n";
                    }
                    send_all(connection, head + reply.extra_headers + "Connection: close\r\n\r\n");
                    send_all(connection,
                             std::string_view(reply.body)
                                 .substr(0, reply.stall_after.value_or(reply.body.size())));
                }
                // A stall_after of 0 also stalls, after the headers, since only its presence is
                // tested.
                if (reply.silent || reply.stall_after) {
                    // Until the client closes its end or the test ends.
                    char ignored;
                    while (readable(connection, stop) && ::recv(connection, &ignored, 1, 0) > 0) {
                    }
                }
            }
            ::close(connection);
        }
    }

    Answer answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<StandInRequest> requests_;
    std::jthread server_;
};

}  // namespace talyx::cli::testing
