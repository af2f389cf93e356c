/*
 * Words two of the async errors for people, each text built around the one count the error
 * carries.
 */
#include <fmt/format.h>

#include <talyx/runtime/async/async_error.hpp>

namespace talyx::runtime::async {

std::string async_error::Lagged::message() const {
    return fmt::format("receiver lagged by {} values", skipped);
}

std::string async_error::Full::message() const {
    return fmt::format("channel full: {} values waiting", capacity);
}

}  // namespace talyx::runtime::async
