/*
 * Checks how NUL-ended text fields turn into numbers and text, and back. A `FieldReader` takes the
 * fields of one payload strictly in order; a bad read is remembered rather than thrown, so a test
 * reads first and then asks `finish()`, which also fails on leftover bytes, and `error()`, which
 * words the first problem. The number tables go through `check()`, which treats each text as a
 * payload of one field. The remaining tests call `parse_real` and `unescape_utf16` directly, or
 * chain the calls of a `FieldWriter` and compare its bytes.
 */
#include "platform/tws/wire/fields.hpp"

#include "run_task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace platform::tws::wire {
namespace {

using tws_test::nul;

// `value` counts only where `ok` is true. A NaN there means the field must read as unset.
struct NumberCase {
    std::string text;
    bool ok;
    double value;
};

// Reads each case's text as one field with `read` and checks the value or the failure.
template <class Read>
void check(const std::vector<NumberCase>& cases, Read read) {
    for (const auto& c : cases) {
        // The NUL ends the field: without it even a good number would fail in `finish()`. Empty
        // text still makes one field, an empty one.
        const auto field = c.text + '\0';
        FieldReader r(field);
        const double value = read(r);
        EXPECT_EQ(r.finish(), c.ok) << '"' << c.text << '"';
        // NaN is unequal to itself, so an unset value needs its own branch; `EXPECT_EQ` would fail
        // on a correct result.
        if (c.ok && !std::isnan(c.value)) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        } else if (c.ok) {
            EXPECT_TRUE(std::isnan(value)) << '"' << c.text << '"';
        }
    }
}

TEST(FieldReader, ReadsIntegers) {
    // An empty field is 0, not an error. Both ends of the int32 range are accepted and 2147483648,
    // one past the top, is refused instead of wrapping. Spaces and a plus sign are refused too.
    check({{"", true, 0}, {"0", true, 0}, {"-1", true, -1}, {"2147483647", true, 2147483647},
           {"-2147483648", true, -2147483648.0}, {"2147483648", false, 0}, {"1.5", false, 0}, {"abc", false, 0},
           {" 5", false, 0}, {"5 ", false, 0}, {"+5", false, 0}},
          [](FieldReader& r) { return r.int32("n"); });
}

TEST(FieldReader, ReadsDoublesAndDecimals) {
    const double inf = std::numeric_limits<double>::infinity();
    const double unset = std::numeric_limits<double>::quiet_NaN();
    // `real` keeps the largest double as a number and refuses a comma, both unlike `decimal`
    // below.
    check({{"", true, 0}, {"3.45", true, 3.45}, {"-0.01", true, -0.01}, {"Infinity", true, inf},
           {"-Infinity", true, -inf}, {"1e3", true, 1000},
           {"1.7976931348623157E308", true, std::numeric_limits<double>::max()}, {"3.45x", false, 0},
           {"abc", false, 0}, {".", false, 0}, {"1,5", false, 0}},
          [](FieldReader& r) { return r.real("price"); });
    // `decimal` drops thousands commas, so "1,200" is 1200, but "," alone has no digit and fails.
    // An empty field and the extreme values of the integer and double types all read as NaN,
    // meaning no value was given.
    check({{"100", true, 100}, {"0.5", true, 0.5}, {"1,200", true, 1200}, {"1e2", true, 100}, {"Infinity", true, inf},
           {"abc", false, 0}, {",", false, 0}, {"", true, unset}, {"2147483647", true, unset},
           {"9223372036854775807", true, unset}, {"-9223372036854775808", true, unset},
           {"1.7976931348623157E308", true, unset}},
          [](FieldReader& r) { return r.decimal("size"); });
}

// The quick path for plain decimals must give exactly what a full parser gives.
TEST(FieldReader, PlainDecimalsReadExactlyAsStrtodReadsThem) {
    // The fixed seed gives the same 20000 texts on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // At most 15 digits: as a whole number these stay below 2^53, which a double holds
        // exactly.
        const auto digits = std::to_string(random() % 1'000'000'000'000'000ULL);
        // The point may fall anywhere, ends included: digits 1234 give ".1234" for 0, "12.34" for
        // 2 and, with no point written, "1234" for 4.
        const auto point = static_cast<std::size_t>(random() % (digits.size() + 1));
        const auto text = (i % 3 == 0 ? "-" : "") + digits.substr(0, point) + (point < digits.size() ? "." : "") +
                          digits.substr(point);
        double value = 0;
        ASSERT_TRUE(parse_real(text, value)) << text;
        EXPECT_EQ(value, std::strtod(text.c_str(), nullptr)) << text;
    }
}

TEST(FieldReader, ReportsMissingAndLeftoverFields) {
    {
        // Only two fields for three reads. Skipped fields count as well, and counting starts at 1,
        // hence "field 3".
        const auto bytes = nul("13|1|");
        FieldReader r(bytes);
        r.skip("id");
        r.skip("version");
        r.int32("reqId");
        EXPECT_FALSE(r.finish());
        EXPECT_EQ(r.error(), "field 3 (reqId) is missing");
    }
    {
        const auto bytes = nul("12|1|2|extra|");
        FieldReader r(bytes);
        r.skip("id");
        r.skip("version");
        r.int32("reqId");
        EXPECT_FALSE(r.finish());
        EXPECT_EQ(r.error(), "1 field(s) left over after field 3");
    }
    {
        // The last "2" has no NUL, so it is no field; the report counts it in bytes.
        const auto bytes = nul("12|1|") + "2";
        FieldReader r(bytes);
        r.skip("id");
        r.skip("version");
        EXPECT_FALSE(r.finish());
        EXPECT_EQ(r.error(), "1 byte(s) without an ending NUL after field 2");
    }
    {
        // The first failure is the one reported; later reads change nothing.
        const auto bytes = nul("x|7|");
        // The second field is a good 7, yet `b` reads as 0 because `a` has already failed.
        FieldReader r(bytes);
        r.int32("a");
        EXPECT_EQ(r.int32("b"), 0);
        EXPECT_FALSE(r.finish());
        EXPECT_EQ(r.error(), "field 1 (a) is not a 32-bit integer: \"x\"");
    }
}

TEST(Unescape, TurnsUtf16EscapesIntoUtf8) {
    // Each doubled backslash is a single one in the string. A surrogate pair joins into one
    // character: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8.
    // A half without its partner becomes U+FFFD, and anything that is no full four-digit escape
    // stays as it was.
    const std::pair<std::string, std::string> cases[] = {
        {"PLAIN CO", "PLAIN CO"},
        {"SOCI\\u00c9T\\u00c9 G\\u00c9N\\u00c9RALE", "SOCI\xC3\x89T\xC3\x89 G\xC3\x89N\xC3\x89RALE"},
        {"\\u20ac", "\xE2\x82\xAC"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"lone \\ud83d high", "lone \xEF\xBF\xBD high"},
        {"lone \\ude00 low", "lone \xEF\xBF\xBD low"},
        {"short \\u12", "short \\u12"},
        {"not hex \\uZZZZ", "not hex \\uZZZZ"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unescape_utf16(in), out) << in;
}

TEST(FieldWriter, WritesTheGatewaysTextForms) {
    FieldWriter w;
    // The largest double is written as an empty field, the form for an unset number, so it leaves
    // nothing between 3.45 and the 1 for true.
    w.integer(-1).real(0).real(3.45).real(std::numeric_limits<double>::max()).boolean(true).text("");
    EXPECT_EQ(w.payload(), nul("-1|0|3.45||1||"));
    // 0x0e is 14, the payload's length without the prefix itself. The explicit 4 is needed because
    // the literal starts with NUL and would otherwise make an empty string.
    EXPECT_EQ(w.frame(), std::string("\0\0\0\x0e", 4) + nul("-1|0|3.45||1||"));
}

}  // namespace
}  // namespace platform::tws::wire
