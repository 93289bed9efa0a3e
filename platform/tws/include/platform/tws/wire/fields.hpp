#pragma once
// Fields of a payload: every field is text ended by one NUL byte.
#include <cstdint>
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

// Reads the fields of one payload in order. The first failure is kept (later reads return
// zero values and change nothing), so a decoder reads a whole message and asks once at the
// end; `finish` also reports fields left over, so a layout that is off by one field is caught
// where it happens instead of mis-reading what follows.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : rest_(payload) {}

    std::string_view raw(const char* name);
    std::string text(const char* name) { return std::string(raw(name)); }
    // Text with \uXXXX escapes turned into UTF-8.
    std::string unescaped(const char* name);
    // Empty = 0.
    std::int32_t int32(const char* name);
    std::int64_t int64(const char* name);
    // Empty = 0; "Infinity" = +inf.
    double real(const char* name);
    // A Decimal quantity sent as text (sizes): fractions, exponents and thousands separators
    // are accepted; the unset forms ("" and the integer / double maxima) give NaN.
    double decimal(const char* name);
    // Non-zero integer = true.
    bool boolean(const char* name) { return int32(name) != 0; }
    void skip(const char* name) { (void)raw(name); }
    // Marks the field just read as invalid (a value the layout cannot use).
    void reject(const char* name, std::string_view why) { fail(name, why, {}); }

    // True when every field was read and nothing is left over; otherwise records why.
    bool finish();
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int fields_read() const { return count_; }

private:
    void fail(const char* name, std::string_view why, std::string_view value);

    std::string_view rest_;
    int count_ = 0;
    std::string error_;
};

// How many NUL-ended fields `payload` holds.
int count_fields(std::string_view payload);

// Replaces every \uXXXX (one UTF-16 unit each, surrogate pairs joined) with its UTF-8 form.
// A lone surrogate becomes U+FFFD; a backslash not followed by u and four hex digits stays.
std::string unescape_utf16(std::string_view text);

// Text parsing shared by the decoders and tests; `true` when all of `text` was read.
bool parse_int64(std::string_view text, std::int64_t& out);
bool parse_real(std::string_view text, double& out);

}  // namespace platform::tws::wire
