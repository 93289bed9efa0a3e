/*
 * Compares the bytes of outgoing requests with expected frames, which are written with bars where
 * the wire has NUL bytes. Builders that take a protocol version add or drop fields by it, so the
 * cases sit on both sides of the versions where a layout changes. Contract text is checked apart
 * from the encoding, by a function that names the first field it finds unfit.
 */
#include "platform/tws/wire/outgoing.hpp"

#include "platform/tws/wire/frame.hpp"
#include "run_task.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::tws::wire {
namespace {

std::string framed(std::string_view bars) {
    std::string out;
    append_frame(out, tws_test::nul(bars));
    return out;
}

TEST(Encode, OpensWithTheVersionRangeAndStartsTheApi) {
    // The length is passed because the text holds NULs: 4 bytes of "API" and its NUL, a 4-byte
    // big-endian length of 9, then the 9 characters of the range, 17 in all.
    EXPECT_EQ(handshake(), std::string("API\0\0\0\0\x09v100..200", 17));
    EXPECT_EQ(start_api(1100), framed("71|2|1100||"));
    EXPECT_EQ(start_api(std::numeric_limits<std::int32_t>::min()), framed("71|2|-2147483648||"));
}

TEST(Encode, WritesEachRequestForTheNegotiatedVersion) {
    const auto abat = stock("ABAT");
    struct Case {
        std::string name;
        int version;
        std::string frame;
        std::string expected;
    };
    // Contract details end with one more empty field from 176 on. The bool of a depth request is
    // written at 148 but not at 145, and an empty field before the currency appears at 149. Tick
    // requests get their last two fields at 140.
    const Case cases[] = {
        {"contract details", 200, request_contract_details(1, abat, 200), "9|8|1|0|ABAT|STK||0|||SMART||USD|||0||||"},
        {"contract details", 176, request_contract_details(1, abat, 176), "9|8|1|0|ABAT|STK||0|||SMART||USD|||0||||"},
        {"contract details", 175, request_contract_details(1, abat, 175), "9|8|1|0|ABAT|STK||0|||SMART||USD|||0|||"},
        {"depth", 200, request_market_depth(2, abat, 10, true, 200), "10|5|2|0|ABAT|STK||0|||SMART||USD|||10|1||"},
        {"depth", 149, request_market_depth(2, abat, 10, true, 149), "10|5|2|0|ABAT|STK||0|||SMART||USD|||10|1||"},
        {"depth", 148, request_market_depth(2, abat, 20, true, 148), "10|5|2|0|ABAT|STK||0|||SMART|USD|||20|1||"},
        {"depth", 145, request_market_depth(2, abat, 20, false, 145), "10|5|2|0|ABAT|STK||0|||SMART|USD|||20||"},
        {"depth cancel", 200, cancel_market_depth(2, true, 200), "11|1|2|1|"},
        {"depth cancel", 146, cancel_market_depth(2, false, 146), "11|1|2|0|"},
        {"depth cancel", 145, cancel_market_depth(2, false, 145), "11|1|2|"},
        {"ticks", 200, request_tick_by_tick(3, abat, "AllLast", 0, false, 200),
         "97|3|0|ABAT|STK||0|||SMART||USD|||AllLast|0|0|"},
        {"ticks", 140, request_tick_by_tick(3, abat, "Last", 5, true, 140),
         "97|3|0|ABAT|STK||0|||SMART||USD|||Last|5|1|"},
        {"ticks", 139, request_tick_by_tick(3, abat, "AllLast", 0, false, 139),
         "97|3|0|ABAT|STK||0|||SMART||USD|||AllLast|"},
        {"ticks cancel", 200, cancel_tick_by_tick(3), "98|3|"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.frame, framed(c.expected)) << c.name << " at " << c.version;
    // The recorded example lengths.
    EXPECT_EQ(cases[0].frame.size(), 4u + 40u);
    // The 4 is the length prefix. Rows are picked by position, so a row inserted above them moves
    // these checks to other requests.
    EXPECT_EQ(cases[3].frame.size(), 4u + 42u);
    EXPECT_EQ(cases[10].frame.size(), 4u + 46u);
}

TEST(Encode, NamesTheFirstContractTextThatIsNotPrintableAscii) {
    EXPECT_EQ(non_ascii_field(stock("ABAT")), std::nullopt);
    // A tab is let through, although a NUL and DEL are not.
    EXPECT_EQ(non_ascii_field(stock("AB\tAT")), std::nullopt);
    EXPECT_EQ(non_ascii_field(stock("CAF\xC3\x89")), "symbol");
    // Without the length 5 the string would end at the NUL and hold only "AB".
    EXPECT_EQ(non_ascii_field(stock(std::string("AB\0AT", 5))), "symbol");
    auto c = stock("ABAT");
    c.currency = "\x7F";
    EXPECT_EQ(non_ascii_field(c), "currency");
}

}  // namespace
}  // namespace platform::tws::wire
