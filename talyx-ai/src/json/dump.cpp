/*
 * Serialises a Json value to compact text without spaces or line breaks, writing floating-point
 * numbers itself and leaving other scalars to the library. One output string is passed down a
 * recursive walk of objects and arrays, so a float at any depth gets the same layout.
 */
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <talyx/ai/json.hpp>

namespace talyx::ai {

namespace {

// The shortest digits that read back to the value (the library's writer now and then gives one
// more), laid out as the library lays out its own: plain up to 15 integer digits and down to
// 0.0001, with the exponent written otherwise.
void write_float(std::string& out, double value) {
    // JSON has no form for NaN or infinity. They must also leave here because their text has no
    // exponent for the parsing below to find.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest shortest-form double takes 24 characters, so the conversion fits and its error
    // code needs no test.
    char buffer[32];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, written.ptr);
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // For 123.45 the text is "1.2345e+02": the digits become "12345", the exponent 2 and point 3.
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    std::erase(digits, '.');
    int exponent = 0;
    // std::from_chars accepts a minus sign but not a plus, so only a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                    exponent);
    // value = 0.digits × 10^point
    const int point = exponent + 1;
    const int length = static_cast<int>(digits.size());
    // Whole numbers keep a ".0" so that they still read as floats: 1500 has digits "15" and point
    // 4, giving "1500.0". Zero has digit "0" and point 1, giving "0.0".
    if (length <= point && point <= 15) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 15) {
        out += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += std::string_view(digits).substr(static_cast<std::size_t>(point));
    } else if (-4 < point && point <= 0) {
        // For 0.00012 the digits are "12" and point is -3, so three zeros go in after the decimal
        // point.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += std::string_view(digits).substr(1);
        }
        // Back to the exponent of the scientific form, padded to two digits: 0.00001 has point -4
        // and becomes "1e-05".
        const int shown = point - 1;
        out += shown < 0 ? "e-" : "e+";
        const int magnitude = shown < 0 ? -shown : shown;
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    }
}

void write(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                // The key goes through the library so that it is quoted and escaped.
                out += Json(key).dump();
                out += ':';
                write(out, member);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write(out, element);
            }
            out += ']';
            break;
        }
        case Json::value_t::number_float:
            write_float(out, value.get<double>());
            break;
        default:
            out += value.dump();
            break;
    }
}

}  // namespace

std::string dump(const Json& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace talyx::ai
