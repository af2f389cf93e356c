// JSON bodies and files read by the record binder: any text gives a record or an error, and the
// reader accepts exactly the documents an independent parser accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <talyx/runtime/json/record_reader.hpp>

#include "fuzz_check.hpp"

namespace {

namespace json = talyx::runtime::json;

struct Inner {
    std::uint32_t count = 0;
    std::vector<std::string> names;
};

struct Outer {
    std::string text;
    std::uint8_t small = 0;
    std::uint64_t large = 0;
    Inner inner;
    std::string optional;
};

const json::RecordShape<Inner> kInnerShape{
    "Inner", {json::field("count", &Inner::count), json::field("names", &Inner::names)}};

const json::RecordShape<Outer> kOuterShape{
    "Outer",
    {json::field("text", &Outer::text), json::field("small", &Outer::small),
     json::field("large", &Outer::large), json::nested("inner", &Outer::inner, kInnerShape),
     json::field("optional", &Outer::optional, true)},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = talyx::fuzz::Input(data, size).rest_as_text();
    const auto record = json::read_leading_record(text, kOuterShape);
    if (!record) {
        (void)record.error().message();
    }
    json::JsonCursor cursor(text);
    const bool ours = cursor.skip_value().has_value() && json::expect_end(cursor).has_value();
    // The other parser skips a byte order mark and ends the text at a zero byte; this reader
    // refuses both.
    if (text.find('\0') != std::string_view::npos) {
        TALYX_FUZZ_CHECK(!ours);
    } else if (!text.starts_with("\xef\xbb\xbf")) {
        TALYX_FUZZ_CHECK(ours == nlohmann::json::accept(text));
    }
    return 0;
}
