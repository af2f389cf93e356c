// Writes the Unicode tables of talyx-runtime from the Unicode Character Database:
//   unicode_table_generator UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt
//                           CASE_OUT FORMAT_OUT
// CASE_OUT gets the lowercase tables: the simple lowercase of UnicodeData.txt replaced by the
// unconditional full mappings of SpecialCasing.txt; its conditional mappings (final sigma,
// languages) are left to the code. FORMAT_OUT gets the ranges of general category Cf.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Mapping = std::vector<std::uint32_t>;

// Empty fields between separators are kept, but a separator at the very end adds none, because
// std::getline finds nothing left to read: "a;;b;" gives "a", "" and "b". The callers' field
// counts depend on this.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

// Strips spaces only, not tabs. Text that is all spaces returns early, since there is no first
// character to count from; for "  Cased " the positions 2 and 6 give a length of 5.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads hex numbers separated by blanks, so "0069 0307" gives {0x69, 0x307}. Blank text gives an
// empty list, which read_special tests for.
Mapping code_points(const std::string& text) {
    Mapping points;
    std::stringstream stream(text);
    std::string hex;
    while (stream >> hex) {
        points.push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
    }
    return points;
}

// Without a '#', find returns npos and substr keeps the whole line.
std::string without_comment(const std::string& line) {
    return line.substr(0, line.find('#'));
}

bool read_simple(const char* path, std::map<std::uint32_t, Mapping>& lower) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto fields = split(line, ';');
        // Field 13 is the simple lowercase mapping. A line whose last field is empty splits into
        // 14 fields instead of 15, hence the lower bound of 14: the line for U+0041 ends in
        // "0061;" and still has its mapping at index 13.
        if (fields.size() >= 14 && !fields[13].empty()) {
            lower[code_points(fields[0])[0]] = code_points(fields[13]);
        }
    }
    // A file that cannot be opened sets failbit and not badbit, so it is the empty map that
    // reveals it.
    return !in.bad() && !lower.empty();
}

// Works on the map that read_simple has filled, so it must run second: its entries replace the
// simple ones. In "0130; 0069 0307; 0130; 0130; # ..." the space left before the '#' becomes a
// fifth field, which is why that field is trimmed before it counts as a condition.
bool read_special(const char* path, std::map<std::uint32_t, Mapping>& lower) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto fields = split(without_comment(line), ';');
        // Unconditional lines have four fields; a fifth holds conditions.
        if (fields.size() < 4 || (fields.size() > 4 && !trimmed(fields[4]).empty())) {
            continue;
        }
        const auto code = code_points(fields[0]);
        auto mapping = code_points(fields[1]);
        // Each row that main writes has three slots for the mapping, so a longer one fails the run
        // here instead of being cut short.
        if (code.size() != 1 || mapping.empty() || mapping.size() > 3) {
            return false;
        }
        // A character that lowers to itself needs no row, and a simple mapping entered earlier
        // must go as well.
        if (mapping == code) {
            lower.erase(code[0]);
        } else {
            lower[code[0]] = std::move(mapping);
        }
    }
    return !in.bad();
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Collects the lines that name the given property and have exactly two fields. Unlike
// read_category it does not merge neighbouring ranges, it only sorts them.
bool read_property(const char* path, const std::string& name, Ranges& ranges) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto fields = split(without_comment(line), ';');
        if (fields.size() != 2 || trimmed(fields[1]) != name) {
            continue;
        }
        const std::string span = trimmed(fields[0]);
        // A line holds either a range or a single code point: "0041..005A" gives 0x41 and 0x5A,
        // while "00AA" has no dots and gives 0xAA for both ends.
        const auto dots = span.find("..");
        const auto first =
            static_cast<std::uint32_t>(std::stoul(span.substr(0, dots), nullptr, 16));
        const auto last =
            dots == std::string::npos
                ? first
                : static_cast<std::uint32_t>(std::stoul(span.substr(dots + 2), nullptr, 16));
        ranges.emplace_back(first, last);
    }
    std::sort(ranges.begin(), ranges.end());
    return !in.bad() && !ranges.empty();
}

// The code points of one general category, merged into ranges. UnicodeData.txt gives a large
// block of alike characters as two lines, its first and its last code point.
bool read_category(const char* path, const std::string& category, Ranges& ranges) {
    std::ifstream in(path);
    std::string line;
    std::uint32_t block_start = 0;
    while (std::getline(in, line)) {
        auto fields = split(line, ';');
        if (fields.size() < 3 || fields[2] != category) {
            continue;
        }
        const auto code = static_cast<std::uint32_t>(std::stoul(fields[0], nullptr, 16));
        // The first line of a block only records where it starts; the range is added when the
        // matching last line arrives.
        if (fields[1].ends_with(", First>")) {
            block_start = code;
            continue;
        }
        const std::uint32_t first = fields[1].ends_with(", Last>") ? block_start : code;
        // Merging compares with the last range alone, so it relies on the lines coming in
        // ascending order: 200B, 200C and 200D grow one range from 0x200b to 0x200d.
        if (!ranges.empty() && ranges.back().second + 1 == first) {
            ranges.back().second = code;
        } else {
            ranges.emplace_back(first, code);
        }
    }
    return !in.bad() && !ranges.empty();
}

// Both ends of a written range are inclusive. std::hex stays set on the stream and adds no prefix,
// so "0x" is written by hand and std::dec restores the base after each row.
void write_ranges(std::ofstream& out, const char* name, const Ranges& ranges) {
    out << "constexpr ScalarRange " << name << "[] = {\n";
    for (const auto& [first, last] : ranges) {
        out << "    {0x" << std::hex << first << ", 0x" << last << std::dec << "},\n";
    }
    out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: unicode_table_generator UnicodeData.txt SpecialCasing.txt "
                     "DerivedCoreProperties.txt CASE_OUT FORMAT_OUT\n");
        return 2;
    }
    std::map<std::uint32_t, Mapping> lower;
    Ranges cased;
    Ranges ignorable;
    Ranges format;
    // The order matters for the first two calls, which share the map, and || stops at the first
    // reader that fails, before an output file is opened.
    if (!read_simple(argv[1], lower) || !read_special(argv[2], lower) ||
        !read_property(argv[3], "Cased", cased) ||
        !read_property(argv[3], "Case_Ignorable", ignorable) ||
        !read_category(argv[1], "Cf", format)) {
        std::fprintf(stderr, "unicode_table_generator: unreadable Unicode data\n");
        return 1;
    }
    std::ofstream out(argv[4]);
    out << "// Generated by unicode_table_generator from the Unicode Character Database.\n";
    out << "constexpr LowerMapping kLowerMappings[] = {\n";
    // std::map iterates by ascending key, so the rows come out sorted by code point.
    for (const auto& [code, mapping] : lower) {
        out << "    {0x" << std::hex << code << ", {";
        // Short mappings are filled up with zeros: U+0130 is written as {0x130, {0x69, 0x307,
        // 0x0}}.
        for (std::size_t i = 0; i < 3; ++i) {
            out << (i ? ", " : "") << "0x" << (i < mapping.size() ? mapping[i] : 0);
        }
        out << std::dec << "}},\n";
    }
    out << "};\n";
    write_ranges(out, "kCased", cased);
    write_ranges(out, "kCaseIgnorable", ignorable);
    // Closing flushes the buffered text, so a write that fails only now still shows in the stream
    // state that the return value tests.
    out.close();
    std::ofstream format_out(argv[5]);
    format_out << "// Generated by unicode_table_generator from the Unicode Character Database.\n";
    write_ranges(format_out, "kFormatCharacters", format);
    format_out.close();
    return out && format_out ? 0 : 1;
}
