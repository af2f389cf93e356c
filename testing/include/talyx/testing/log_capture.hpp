#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <talyx/runtime/log.hpp>

namespace talyx::testing {

// The console lines of the events at `level` and above while it lives, whatever filter other
// tests left behind. Tests read them while connection tasks on other threads still write.
class LogCapture : private std::streambuf {
  public:
    explicit LogCapture(runtime::log::Level level = runtime::log::Level::info) {
        runtime::log::set_filter(runtime::log::Filter(level));
        runtime::log::write_to_stream(stream_, runtime::log::Colour::off);
    }
    ~LogCapture() override {
        runtime::log::discard_output();
        runtime::log::set_filter(runtime::log::Filter());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        text_.append(data, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            std::lock_guard lock(mutex_);
            text_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }

    mutable std::mutex mutex_;
    std::string text_;
    std::ostream stream_{this};
};

// How often `needle` appears in `text`, overlaps included.
inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace talyx::testing
