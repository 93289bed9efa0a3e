#pragma once
// Fields of a payload: every field is text ended by one NUL byte.
#include <cstdint>
#include <climits>
#include <string>
#include <string_view>

namespace platform::tws::wire {

// Builds a payload field by field, in the text forms the gateway expects.
class FieldWriter {
public:
    FieldWriter& text(std::string_view value);
    FieldWriter& integer(std::int64_t value);
    // "" for the unset value (DBL_MAX), otherwise the shortest text that reads back exactly.
    FieldWriter& real(double value);
    FieldWriter& boolean(bool value) { return integer(value ? 1 : 0); }

    const std::string& payload() const { return payload_; }
    // The payload with its length prefix.
    std::string frame() const;

private:
    std::string payload_;
};

// Text parsing shared by the decoders and tests; `true` when all of `text` was read.
// Empty text reads as 0.
bool parse_int64(std::string_view text, std::int64_t& out);
bool parse_real(std::string_view text, double& out);

namespace detail {

// Plain decimals ("3.45", "-200", "0.5") with at most 15 digits: the digits and the power of
// ten are exact doubles, so one division rounds correctly. Most prices and sizes take this
// path; anything else (exponents, Infinity, long texts) answers false.
inline bool parse_plain_decimal(std::string_view s, double& out) {
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = p != end && *p == '-';
    p += negative;
    const char* const first = p;
    std::uint64_t digits = 0;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    const auto whole = p - first;
    std::ptrdiff_t fraction = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        while (p != end && static_cast<unsigned>(*p - '0') <= 9) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
        fraction = p - point;
    }
    if (p != end || whole + fraction == 0 || whole + fraction > 15) return false;
    const double value = fraction == 0 ? static_cast<double>(digits) : static_cast<double>(digits) / kPowersOfTen[fraction];
    out = negative ? -value : value;
    return true;
}

// Up to 18 plain digits cannot overflow.
inline bool parse_plain_int64(std::string_view s, std::int64_t& out) {
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = p != end && *p == '-';
    p += negative;
    if (p == end || end - p > 18) return false;
    std::int64_t value = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned>(*p - '0');
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    out = negative ? -value : value;
    return true;
}

}  // namespace detail

// Reads the fields of one payload in order. The first failure is kept (later reads return
// zero values and change nothing), so a decoder reads a whole message and asks once at the
// end; `finish` also reports fields left over, so a layout that is off by one field is caught
// where it happens instead of mis-reading what follows. The view must outlive the reader.
//
// The common reads are inline: a depth row is ten short fields, read a million times a second.
#if defined(__GNUC__)
#define PLATFORM_TWS_HOT inline __attribute__((always_inline))
#else
#define PLATFORM_TWS_HOT inline
#endif

class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : pos_(payload.data()), end_(payload.data() + payload.size()) {}

    PLATFORM_TWS_HOT std::string_view raw(const char* name) {
        if (failed_) return {};
        ++count_;
        const char* p = pos_;
        while (p != end_ && *p != '\0') ++p;
        if (p == end_) {
            fail(name, "is missing", {});
            return {};
        }
        const std::string_view field(pos_, static_cast<std::size_t>(p - pos_));
        pos_ = p + 1;
        return field;
    }
    std::string text(const char* name) { return std::string(raw(name)); }
    // Text with \uXXXX escapes turned into UTF-8.
    std::string unescaped(const char* name);
    // Empty = 0.
    PLATFORM_TWS_HOT std::int32_t int32(const char* name) {
        const auto field = raw(name);
        std::int64_t value = 0;
        if (failed_) return 0;
        if (!(detail::parse_plain_int64(field, value) || parse_int64(field, value)) || value < INT32_MIN ||
            value > INT32_MAX) {
            fail(name, "is not a 32-bit integer", field);
            return 0;
        }
        return static_cast<std::int32_t>(value);
    }
    std::int64_t int64(const char* name);
    // Empty = 0; "Infinity" = +inf.
    PLATFORM_TWS_HOT double real(const char* name) {
        const auto field = raw(name);
        double value = 0;
        if (failed_) return 0;
        if (detail::parse_plain_decimal(field, value)) return value;
        return real_rest(name, field);
    }
    // A Decimal quantity sent as text (sizes): fractions, exponents and thousands separators
    // are accepted; the unset forms ("" and the integer / double maxima) give NaN.
    PLATFORM_TWS_HOT double decimal(const char* name) {
        const auto field = raw(name);
        double value = 0;
        if (failed_) return 0;
        // The unset forms are all empty or longer than 9 characters; short plain texts are sizes.
        if (field.size() < 10 && detail::parse_plain_decimal(field, value)) return value;
        return decimal_rest(name, field);
    }
    // Non-zero integer = true.
    bool boolean(const char* name) { return int32(name) != 0; }
    void skip(const char* name) { (void)raw(name); }
    // Marks the field just read as invalid (a value the layout cannot use).
    void reject(const char* name, std::string_view why) { fail(name, why, {}); }

    // True when every field was read and nothing is left over; otherwise records why.
    bool finish();
    bool ok() const { return !failed_; }
    const std::string& error() const { return error_; }
    int fields_read() const { return count_; }

private:
    void fail(const char* name, std::string_view why, std::string_view value);
    double real_rest(const char* name, std::string_view field);
    double decimal_rest(const char* name, std::string_view field);

    const char* pos_;
    const char* end_;
    int count_ = 0;
    bool failed_ = false;
    std::string error_;
};

// How many NUL-ended fields `payload` holds.
int count_fields(std::string_view payload);

// Replaces every \uXXXX (one UTF-16 unit each, surrogate pairs joined) with its UTF-8 form.
// A lone surrogate becomes U+FFFD; a backslash not followed by u and four hex digits stays.
std::string unescape_utf16(std::string_view text);

}  // namespace platform::tws::wire
