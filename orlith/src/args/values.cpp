#include "values.hpp"

#include <algorithm>
#include <charconv>

namespace orlith::args {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// from_chars over the whole text; it reports a value beyond T's range as out of range.
template <class T>
std::optional<T> convert(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> read_signed(std::string_view text) {
    // One sign at most, then digits only: so "+-5" and "-+5" are refused. from_chars takes
    // a "-" but no "+", so a "+" is dropped before the conversion.
    const bool sign = !text.empty() && (text.front() == '+' || text.front() == '-');
    const std::string_view digits = sign ? text.substr(1) : text;
    if (!all_digits(digits)) {
        return std::nullopt;
    }
    return convert<std::int64_t>(text.front() == '+' ? digits : text);
}

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    return convert<std::uint64_t>(text);
}

}  // namespace orlith::args
