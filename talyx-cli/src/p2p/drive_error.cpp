/*
 * Forwards both calls to whichever network or transport error the variant holds, adding no text of
 * its own.
 */
#include "p2p/drive_error.hpp"

#include <talyx/runtime/debug.hpp>

namespace talyx::cli::p2p {

std::string DriveError::message() const {
    return std::visit([](const auto& inner) { return inner.message(); }, error);
}

void DriveError::debug_write(std::string& out) const {
    std::visit([&](const auto& inner) { runtime::debug::write(out, inner); }, error);
}

}  // namespace talyx::cli::p2p
