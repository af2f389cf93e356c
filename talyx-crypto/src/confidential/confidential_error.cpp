/*
 * Writes the out-of-range value error as debug text and as a message, sharing one decimal
 * conversion because std::to_string has no overload for 128-bit integers.
 */
#include <algorithm>

#include <talyx/crypto/confidential_error.hpp>

namespace talyx::crypto::confidential_error {

namespace {

std::string decimal(unsigned __int128 value) {
    std::string digits;
    // The body runs once even for zero, which gives "0". Digits arrive lowest first: 120 is
    // collected as "021", then reversed.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace

void ValueOutOfRange::debug_write(std::string& out) const {
    out += debug_name;
    out += '(';
    out += decimal(value);
    out += ')';
}

std::string ValueOutOfRange::message() const {
    return "value " + decimal(value) + " is out of range (must be 0..2^64)";
}

}  // namespace talyx::crypto::confidential_error
