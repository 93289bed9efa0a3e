#pragma once
// The value rules of the numeric options: plain decimal text only. No base prefix, no octal
// reading of a leading zero, no exponent, no blanks anywhere.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace orlith::args {

// An optional "+" or "-", then one or more decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> read_signed(std::string_view text);

// An optional "+", then one or more decimal digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> read_unsigned(std::string_view text);

// A field of type T: unsigned 64-bit fields are read unsigned; every other integer is read
// as signed 64-bit and must then lie within T's range.
template <class T>
std::optional<T> read_number(std::string_view text) {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(std::uint64_t)) {
        return read_unsigned(text);
    } else {
        const auto value = read_signed(text);
        if (!value || *value < std::numeric_limits<T>::min() ||
            *value > std::numeric_limits<T>::max()) {
            return std::nullopt;
        }
        return static_cast<T>(*value);
    }
}

}  // namespace orlith::args
