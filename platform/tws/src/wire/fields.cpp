/*
 * Writes and reads payloads made of text fields that each end with a NUL. The writer appends
 * fields to one payload, and frame() puts the length prefix before it. Number parsing tries a
 * plain fast path first and falls back to the standard library for other spellings. The reader
 * keeps only its first failure, so a caller can read a run of fields and check once with finish(),
 * which also rejects leftover bytes.
 */
#include "platform/tws/wire/fields.hpp"

#include "platform/tws/wire/frame.hpp"

#include <fmt/format.h>

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::tws::wire {
namespace {

// Picks the sequence length from the size of the code point: U+20AC falls in the three-byte range
// and becomes E2 82 AC. Surrogates are not checked here; unescape_utf16 replaces unpaired ones
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The UTF-16 unit of "\uXXXX" at `pos`, or -1.
int escape_at(std::string_view s, std::size_t pos) {
    // The length test comes first, so a position at or near the end of the text is never read
    // past. Valid units are 0 to 0xFFFF, which leaves -1 free.
    if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t k = pos + 2; k < pos + 6; ++k) {
        const char c = s[k];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Matches exact text, so any other spelling of these values is read as an ordinary number.
bool is_unset_decimal(std::string_view s) {
    return s.empty() || s == "2147483647" || s == "9223372036854775807" || s == "-9223372036854775808" ||
           s == "1.7976931348623157E308" || s == "1.7976931348623157e308" || s == "1.7976931348623157E+308";
}

}  // namespace

// The value must not contain a NUL itself, or the receiver would see two fields.
FieldWriter& FieldWriter::text(std::string_view value) {
    payload_.append(value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) {
    // The longest 64-bit integer takes 20 characters with its sign, so the conversion cannot run
    // out of room and its error code needs no test.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return text({digits, static_cast<std::size_t>(result.ptr - digits)});
}

FieldWriter& FieldWriter::real(double value) {
    // The largest double stands for "no value" and goes out as an empty field.
    if (value == std::numeric_limits<double>::max()) return text("");
    return text(fmt::format("{}", value));
}

std::string FieldWriter::frame() const {
    std::string out;
    out.reserve(4 + payload_.size());
    append_frame(out, payload_);
    return out;
}

bool parse_int64(std::string_view text, std::int64_t& out) {
    if (text.empty()) {
        out = 0;
        return true;
    }
    if (detail::parse_plain_int64(text, out)) return true;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up: "12x" stops at the x and is refused, though `out` may
    // already have been changed.
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

bool parse_real(std::string_view text, double& out) {
    if (text.empty()) {
        out = 0;
        return true;
    }
    if (detail::parse_plain_decimal(text, out)) return true;
    const char* first = text.data();
    // from_chars does not accept a leading plus sign.
    if (*first == '+') ++first;
    const auto result = std::from_chars(first, text.data() + text.size(), out);
    // Out-of-range exponents are still numbers: from_chars leaves `out` alone for them, and
    // strtod gives the zero or infinity they round to. GTK sets the C locale from the user's
    // environment, so strtod reads in the fixed "C" locale, never with a decimal comma.
    if (result.ec == std::errc::result_out_of_range && result.ptr == text.data() + text.size()) {
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        // The copy supplies the terminating NUL that strtod_l needs and a view does not promise.
        out = strtod_l(std::string(text).c_str(), nullptr, c_locale);
        return true;
    }
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// Counts terminators, so a last piece without a NUL is not included.
int count_fields(std::string_view payload) {
    int n = 0;
    for (const char c : payload) n += c == '\0';
    return n;
}

std::string unescape_utf16(std::string_view s) {
    if (s.find("\\u") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const int unit = escape_at(s, i);
        if (unit < 0) {
            // Anything that is not a complete escape is copied through byte by byte.
            out.push_back(s[i++]);
            continue;
        }
        i += 6;
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escape_at(s, i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                     (static_cast<std::uint32_t>(low) - 0xDC00);
                i += 6;
            } else {
                // Only the unpaired half is consumed; whatever follows is read afresh in the next
                // round.
                cp = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}


void FieldReader::fail(const char* name, std::string_view why, std::string_view value) {
    // Later errors are often just consequences of the first, so the first message stays.
    if (failed_) return;
    failed_ = true;
    if (value.size() > 40) value = value.substr(0, 40);
    // A view with null data means there is no value to quote; an empty field with data is still
    // shown as "".
    error_ = value.data() ? fmt::format("field {} ({}) {}: \"{}\"", count_, name, why, value)
                          : fmt::format("field {} ({}) {}", count_, name, why);
}

std::string FieldReader::unescaped(const char* name) { return unescape_utf16(raw(name)); }

std::int64_t FieldReader::int64(const char* name) {
    const auto field = raw(name);
    std::int64_t value = 0;
    if (failed_) return 0;
    if (!parse_int64(field, value)) {
        fail(name, "is not an integer", field);
        return 0;
    }
    return value;
}

double FieldReader::real_rest(const char* name, std::string_view field) {
    double value = 0;
    if (!parse_real(field, value)) {
        fail(name, "is not a number", field);
        return 0;
    }
    return value;
}

double FieldReader::decimal_rest(const char* name, std::string_view field) {
    // NaN keeps an unset decimal apart from a real zero, whereas real_rest reads an empty field as
    // 0.
    if (is_unset_decimal(field)) return std::numeric_limits<double>::quiet_NaN();
    double value = 0;
    std::string plain;
    plain.reserve(field.size());
    for (const char c : field) {
        // Commas are dropped as digit grouping, so "1,234.5" reads as 1234.5.
        if (c != ',') plain.push_back(c);
    }
    // A field of commas alone ends up empty here, and parse_real would accept that as 0.
    if (plain.empty() || !parse_real(plain, value)) {
        fail(name, "is not a decimal", field);
        return 0;
    }
    return value;
}

bool FieldReader::finish() {
    if (failed_) return false;
    // Every byte must have been consumed. Two more terminated fields are reported as a count of 2,
    // while a tail "78" with no NUL is reported as 2 bytes.
    if (pos_ != end_) {
        const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
        const auto extra = count_fields(rest);
        failed_ = true;
        error_ = extra > 0 ? fmt::format("{} field(s) left over after field {}", extra, count_)
                           : fmt::format("{} byte(s) without an ending NUL after field {}", rest.size(), count_);
        if (extra > 0 && rest.back() != '\0') error_ += ", and the payload does not end with a NUL";
        return false;
    }
    return true;
}

}  // namespace platform::tws::wire
