#pragma once

#include <sstream>
#include <string>

#include <talyx/runtime/log.hpp>

namespace talyx::node::testing {

// Collects the console lines of the events emitted while it lives.
class LogCapture {
  public:
    LogCapture() { runtime::log::write_to_stream(stream_, runtime::log::Colour::off); }
    ~LogCapture() { runtime::log::discard_output(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }

  private:
    std::ostringstream stream_;
};

}  // namespace talyx::node::testing
