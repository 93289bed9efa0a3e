/*
 * Checks how a payload, already freed of its length prefix, becomes a typed message. `decode()`
 * needs the server version besides the bytes, because the same message id has different fields at
 * different versions; it answers with one alternative of `Incoming`, and bad bytes give a
 * `Malformed` rather than an exception. Payloads are either written out with bars for NULs or
 * built by the gateway helpers for a given version. Two narrower readers are checked as well:
 * `decode_depth_l2` against `decode()` on the same bytes, and `request_id_of` against a table. The
 * version reply has a decoder of its own, as it carries no message id.
 */
#include "platform/tws/wire/incoming.hpp"

#include "gateway_messages.hpp"
#include "run_task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace platform::tws::wire {
namespace {

using tws_test::nul;
namespace gw = test_support::gateway;

// `frame()` puts the four length bytes in front, and `decode()` expects them gone.
std::string payload_of(const test_support::Fields& fields) { return gw::frame(fields).substr(4); }

// Returns the message as a `T`. On another alternative it records a failure, with the decoder's
// reason if there is one, and hands back an empty `T`, so that the caller's further checks still
// run instead of `std::get` throwing.
template <class T>
T expect(const Incoming& message) {
    if (const auto* m = std::get_if<Malformed>(&message)) ADD_FAILURE() << describe(*m);
    EXPECT_TRUE(std::holds_alternative<T>(message));
    return std::holds_alternative<T>(message) ? std::get<T>(message) : T{};
}

TEST(Decode, ReadsTheContractDataOfRecordedLayouts) {
    // At 200 the request id, 1, comes right after the message id. In the 150 layout below a
    // message version, 8, stands between them, which shifts every later field by one.
    const auto v200 = nul(
        "10|1|ABAT|STK|||0||SMART|USD|ABAT|NMS|NMS|612340|0.01||LMT,MKT|SMART,NASDAQ|1|0|AMERICAN BATTERY TECHNOLOGY "
        "CO|NASDAQ||Industrial|Environmental Control|Recycling|US/Eastern|20251222:0400-20251222:2000|20251222:0930-"
        "20251222:1600||0|1|ISIN|US0000000000|1|||26||COMMON|0.0001|0.0001|100|0|");
    const auto d = expect<ContractData>(decode(v200, 200));
    EXPECT_EQ(d.request_id, 1);
    EXPECT_EQ(d.details.symbol, "ABAT");
    EXPECT_EQ(d.details.long_name, "AMERICAN BATTERY TECHNOLOGY CO");
    EXPECT_EQ(d.details.industry, "Industrial");
    EXPECT_EQ(d.details.category, "Environmental Control");
    EXPECT_EQ(d.details.subcategory, "Recycling");
    EXPECT_EQ(d.details.con_id, 612340);
    EXPECT_EQ(d.details.min_tick, 0.01);
    // The bytes hold a count and then that many pairs: "1|ISIN|US0000000000" is one tag with its
    // value.
    EXPECT_EQ(d.details.sec_id_list, (TagValues{{"ISIN", "US0000000000"}}));
    EXPECT_EQ(d.details.market_rule_ids, "26");
    EXPECT_EQ(d.details.stock_type, "COMMON");
    EXPECT_EQ(d.details.suggested_size_increment, 100);

    const auto v150 = nul(
        "10|8|1|ABAT|STK||0||SMART|USD|ABAT|NMS|NMS|612340|0.01|1||LMT,MKT|SMART,NASDAQ|1|0|AMERICAN BATTERY "
        "TECHNOLOGY CO|NASDAQ||Industrial|Environmental Control|Recycling|US/Eastern|20251222:0400-20251222:2000|"
        "20251222:0930-20251222:1600||0|1|ISIN|US0000000000|1|||26||");
    // The older layout stops before the stock type, so that member keeps its empty default and is
    // not an error.
    const auto old = expect<ContractData>(decode(v150, 150));
    EXPECT_EQ(old.details.long_name, "AMERICAN BATTERY TECHNOLOGY CO");
    EXPECT_EQ(old.details.category, "Environmental Control");
    EXPECT_EQ(old.details.stock_type, "");

    // Read at the wrong version, the same bytes are refused instead of mis-read.
    EXPECT_TRUE(std::holds_alternative<Malformed>(decode(v200, 150)));
    EXPECT_TRUE(std::holds_alternative<Malformed>(decode(v150, 200)));
}

// Every version where the layout changes, as a gateway of that version writes it; and each
// layout refused at the versions on either side of its own, where the field count differs.
TEST(Decode, ContractDataFollowsEveryVersionGate) {
    gw::Company company{"ABAT", "AMERICAN BATTERY TECHNOLOGY CO", "Industrial", "Environmental Control", "Recycling"};
    // Several entries are neighbours, such as 109 and 110 or 163 and 164, so both sides of a gate
    // are read. The version is printed with each check, since a failure inside the loop would not
    // tell it otherwise.
    for (int v : {100, 109, 110, 121, 122, 126, 134, 145, 146, 150, 152, 153, 163, 164, 176, 179, 182, 186, 194, 200}) {
        const auto bytes = payload_of(gw::contract_data(v, "7", company));
        const auto d = expect<ContractData>(decode(bytes, v));
        EXPECT_EQ(d.request_id, 7) << v;
        EXPECT_EQ(d.details.long_name, company.long_name) << v;
        EXPECT_EQ(d.details.industry, "Industrial") << v;
        EXPECT_EQ(d.details.category, "Environmental Control") << v;
    }
    // Each gate is tried both ways: the payload of v read at v - 1, and that of v - 1 read at v.
    // Where v adds a field, the first has one too many and the second one too few. A version that
    // leaves the number of fields alone does not belong in this list, as its neighbour's bytes may
    // well decode.
    for (int v : {110, 121, 122, 126, 134, 152, 164, 182, 186}) {
        EXPECT_TRUE(std::holds_alternative<Malformed>(decode(payload_of(gw::contract_data(v, "7", company)), v - 1)))
            << v;
        EXPECT_TRUE(std::holds_alternative<Malformed>(decode(payload_of(gw::contract_data(v - 1, "7", company)), v)))
            << v;
    }
    // The type is changed only after the loops, which therefore ran with the helper's default. A
    // fund carries a block of further fields, and all 17 must be collected.
    company.sec_type = "FUND";
    const auto fund = expect<ContractData>(decode(payload_of(gw::contract_data(200, "7", company)), 200));
    EXPECT_EQ(fund.details.fund_fields.size(), 17u);
}

TEST(Decode, EscapedTextIsDecodedFromVersion153) {
    const auto escaped = payload_of(gw::contract_data(
        153, "1", {"SOGN", "SOCI\\u00c9T\\u00c9 G\\u00c9N\\u00c9RALE", "Financial", "Banks", "Diversified"}));
    EXPECT_EQ(expect<ContractData>(decode(escaped, 153)).details.long_name, "SOCI\xC3\x89T\xC3\x89 G\xC3\x89N\xC3\x89RALE");
    const auto raw = payload_of(gw::contract_data(152, "1", {"SOGN", "SOCI\\u00c9T\\u00c9", "", "", ""}));
    EXPECT_EQ(expect<ContractData>(decode(raw, 152)).details.long_name, "SOCI\\u00c9T\\u00c9");
    EXPECT_EQ(expect<ErrorMessage>(decode(payload_of(gw::error(200, "3", 10092, "caf\\u00e9")), 200)).message,
              "caf\xC3\xA9");
}

TEST(Decode, ReadsTheErrorMessageOfEachLayout) {
    struct Case {
        int version;
        std::string bytes;
        std::int64_t time_ms;
        int other_layout;  // a version whose layout has another field count
    };
    // The 150 layout has a message version, 2, before the request id and ends with the text. At
    // 176 one more field follows the text, empty here. At 200 the message version is gone and a
    // time in milliseconds ends the message; the layouts without a time must report 0.
    const Case cases[] = {
        {150, nul("4|2|7|200|No security definition has been found for the request|"), 0, 176},
        {176, nul("4|2|7|200|No security definition has been found for the request||"), 0, 150},
        {200, nul("4|7|200|No security definition has been found for the request||1766255400123|"), 1766255400123, 193},
    };
    for (const auto& c : cases) {
        const auto e = expect<ErrorMessage>(decode(c.bytes, c.version));
        EXPECT_EQ(e.id, 7) << c.version;
        EXPECT_EQ(e.code, 200) << c.version;
        EXPECT_EQ(e.message, gw::kNoSecurityDefinition) << c.version;
        EXPECT_EQ(e.time_ms, c.time_ms) << c.version;
        EXPECT_TRUE(std::holds_alternative<Malformed>(decode(c.bytes, c.other_layout))) << c.version;
    }
}

TEST(Decode, ReadsDepthRowsWithTheSmartFlagFromVersion146) {
    // The last field, 1, is the smart flag. The row one version earlier has no such field and must
    // read as false, not as missing.
    const auto l2 = expect<DepthL2>(decode(nul("13|1|2|0|IEX|0|1|3.45|200|1|"), 146));
    EXPECT_EQ(l2.request_id, 2);
    EXPECT_EQ(l2.row, (DepthRowL2{0, "IEX", 0, 1, 3.45, 200, true}));
    const auto old = expect<DepthL2>(decode(nul("13|1|2|4|NSDQ|2|0|3.47|0.5|"), 145));
    EXPECT_EQ(old.row, (DepthRowL2{4, "NSDQ", 2, 0, 3.47, 0.5, false}));
    const auto l1 = expect<DepthL1>(decode(nul("12|1|2|1|1|0|3.47|150|"), 200));
    EXPECT_EQ(l1.row, (DepthRowL1{1, 1, 0, 3.47, 150}));

    // The first row again without its flag: nine fields where version 146 wants ten. The request
    // id was read before the failure, so it is still reported and the error can be matched to its
    // request.
    const auto short_row = decode(nul("13|1|2|0|IEX|0|1|3.45|200|"), 146);
    ASSERT_TRUE(std::holds_alternative<Malformed>(short_row));
    const auto& m = std::get<Malformed>(short_row);
    EXPECT_EQ(m.message_id, 13);
    EXPECT_EQ(m.request_id, 2);
    EXPECT_EQ(m.reason, "field 10 (isSmartDepth) is missing");
    const auto bad_price = std::get<Malformed>(decode(nul("12|1|9|1|1|0|x|150|"), 200));
    EXPECT_EQ(bad_price.request_id, 9);
    EXPECT_EQ(describe(bad_price), "message 12 (request 9): field 7 (price) is not a number: \"x\"");
}

// The quick level-2 reader answers exactly what decode() does, or leaves the row to it.
TEST(Decode, QuickDepthRowsAgreeWithTheGeneralDecoder) {
    // Compares the bytes of the two doubles, because == gets two cases wrong here: it calls -0 and
    // 0 equal, and it calls an unset size, a NaN, unequal to itself.
    const auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Long names push the row's length past 64 bytes. Nine bytes stand before the name and sixteen
    // after it, so 39 letters give exactly 64 and 40 give 65.
    const std::string long_maker(60, 'M');
    struct Case {
        std::string text;
        int version;
        bool row;  // decode() reads a level-2 row
    };
    // The rows pair ordinary input with the edges of each field type. Integers refuse a plus sign
    // and 2147483648, but take -0; prices take "+3.45", ".5" and a number too large for a double.
    // Empty fields are fine as long as their number is right, while a missing flag, an extra field
    // or a missing last NUL is refused.
    const Case cases[] = {
        {"13|1|7|3|ARCA|1|1|3.45|200|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|3.45|200|", 145, true},
        {"13|1|7|3|ARCA|1|1|3.45|200|", 200, false},
        {"13|1|7|3|ARCA|1|1|3.45|200|1|0|", 200, false},
        {"13|1|7|3|ARCA|1|1|3.45|200|1", 200, false},
        {"13|1|-0|-3|ARCA|-1|0|-0|-0|0|", 200, true},
        {"13|1|123456789|999999999|A|1|1|3.45|200|1|", 200, true},
        {"13|1|2147483647|-2147483648|A|1|1|3.45|200|1|", 200, true},
        {"13|1|2147483648|0|A|1|1|3.45|200|1|", 200, false},
        {"13|||||||||1|", 200, true},
        {"13|1|007|+3|ARCA|1|1|3.45|200|1|", 200, false},
        {"13|1|7|3||1|1|.5|5.|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|+3.45|1e3|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|1e400|1,000|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|Infinity|2147483647|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|123456789012.3456789|9223372036854775807|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|0.1234567890123456|123456789|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|3.45|1234567890|1|", 200, true},
        {"13|1|7|3|ARCA|1|1|-|200|1|", 200, false},
        {"13|1|7|3|ARCA|1|1|.|200|1|", 200, false},
        {"13|1|7|3|ARCA|1|1|3.4.5|200|1|", 200, false},
        {"13|1|7|3|ARCA|1|1|3.45|,|1|", 200, false},
        {"13|1|7|3|ARCA|x|1|3.45|200|1|", 200, false},
        {"13|1|7|3|ARCA|1|1|3.45|200|2|", 200, true},
        {"13|1|7|3|" + long_maker + "|1|1|3.45|200|1|", 200, true},
        {"13|1|7|3|" + long_maker.substr(0, 39) + "|1|1|3.45|200|1|", 200, true},  // 64 bytes
        {"13|1|7|3|" + long_maker.substr(0, 40) + "|1|1|3.45|200|1|", 200, true},  // 65 bytes
    };
    for (const auto& c : cases) {
        const auto payload = nul(c.text);
        const auto message = decode(payload, c.version);
        // Points into `message`, which must therefore stay a named variable until the end of the
        // loop body. Null means that `decode()` found no level-2 row.
        const auto* full = std::get_if<DepthL2>(&message);
        EXPECT_EQ(full != nullptr, c.row) << c.text;
        DepthL2View row;
        const bool quick = decode_depth_l2(payload, c.version, row);
        EXPECT_EQ(quick, c.row) << c.text;
        // Without both rows there is nothing to compare, and `full` may be null. A disagreement
        // has already been reported by the two checks above.
        if (!quick || full == nullptr) continue;
        const auto r = row.row();
        EXPECT_EQ(row.request_id, full->request_id) << c.text;
        EXPECT_EQ(r.position, full->row.position) << c.text;
        EXPECT_EQ(r.market_maker, full->row.market_maker) << c.text;
        EXPECT_EQ(r.operation, full->row.operation) << c.text;
        EXPECT_EQ(r.side, full->row.side) << c.text;
        EXPECT_TRUE(same_bits(r.price, full->row.price)) << c.text << " " << r.price << " " << full->row.price;
        EXPECT_TRUE(same_bits(r.size, full->row.size)) << c.text << " " << r.size << " " << full->row.size;
        EXPECT_EQ(r.smart_depth, full->row.smart_depth) << c.text;
    }
}

TEST(Decode, ReadsTradesAndChecksOtherTickLayouts) {
    // This message has no version field: 3 is the request and 2 the tick type. The time is in
    // whole seconds since the epoch, the attribute mask 3 sets both flags, and the leading spaces
    // of the conditions must survive.
    const auto t = expect<TickTrade>(decode(nul("99|3|2|1734710400|3.46|100|3|NASDAQ|   I|"), 200));
    EXPECT_EQ(t.request_id, 3);
    EXPECT_EQ(t.tick_type, 2);
    EXPECT_EQ(t.trade.time.time_since_epoch().count(), 1734710400);
    EXPECT_EQ(t.trade.price, 3.46);
    EXPECT_EQ(t.trade.size, 100);
    EXPECT_EQ(t.trade.attributes, (TradeAttributes{true, true}));
    EXPECT_EQ(t.trade.exchange, "NASDAQ");
    EXPECT_EQ(t.trade.special_conditions, "   I");

    // Types 3 and 4 share one result type but not one layout: nine fields against five. Their
    // fields are still checked, so a surplus one on type 4 is refused below, and so is the tick
    // type 7.
    EXPECT_EQ(expect<TickOther>(decode(nul("99|3|3|1734710400|3.45|3.47|100|200|0|"), 200)).tick_type, 3);
    EXPECT_EQ(expect<TickOther>(decode(nul("99|3|4|1734710400|3.46|"), 200)).tick_type, 4);
    EXPECT_TRUE(std::holds_alternative<Malformed>(decode(nul("99|3|4|1734710400|3.46|100|"), 200)));
    EXPECT_TRUE(std::holds_alternative<Malformed>(decode(nul("99|3|7|1734710400|"), 200)));
}

TEST(Decode, SortsOutUnknownAndUnreadableMessages) {
    // An id the decoder does not handle is not an error; the message is passed on as `Unknown`
    // with its id, whatever its fields hold.
    EXPECT_EQ(expect<Unknown>(decode(nul("5|lots|of|open|order|fields|"), 200)).message_id, 5);
    EXPECT_EQ(expect<NextValidId>(decode(nul("9|1|1|"), 200)).order_id, 1);
    EXPECT_EQ(expect<ManagedAccounts>(decode(nul("15|1|DU1234567|"), 200)).accounts, "DU1234567");
    EXPECT_EQ(expect<ContractDataEnd>(decode(nul("52|1|4|"), 200)).request_id, 4);
    // No payload here gives a usable message id: nothing at all, a letter, an empty field, a
    // negative number, and 13 without its NUL. Hence the reported id is 0, even for the last one.
    for (const std::string& bytes : {std::string(), nul("x|"), nul("|"), nul("-4|"), std::string("13")}) {
        const auto m = decode(bytes, 200);
        ASSERT_TRUE(std::holds_alternative<Malformed>(m)) << bytes;
        EXPECT_EQ(std::get<Malformed>(m).message_id, 0);
    }
}

TEST(Decode, FindsTheRequestOfAReplyAtEachLayout) {
    struct Case {
        std::string bytes;
        int version;
        // Empty when the message belongs to no request or its id cannot be read. This differs from
        // -1, which is an id that error messages really carry.
        std::optional<std::int32_t> request;
    };
    // Only the leading fields matter, so cut-off messages such as "10|7|ABAT|" still give their
    // request. The version decides which field that is: the second at 200 but the third at 163,
    // where "10|8|7|" has a message version first. An empty id reads as 0, one without its NUL
    // gives no answer, and 131 must not pass for 13 because it starts alike.
    const Case cases[] = {
        {nul("13|1|7|0|IEX|0|1|3.45|200|1|"), 200, 7},
        {nul("12|1|7|1|1|0|3.47|150|"), 200, 7},
        {nul("99|7|2|1734710400|3.46|100|0|NASDAQ||"), 200, 7},
        {nul("52|1|7|"), 200, 7},
        {nul("10|7|ABAT|"), 200, 7},
        {nul("10|8|7|ABAT|"), 163, 7},
        {nul("4|7|200|text||0|"), 200, 7},
        {nul("4|2|7|200|text|"), 150, 7},
        {nul("4|2|-1|2104|text|"), 193, -1},
        {nul("9|1|1|"), 200, std::nullopt},
        {nul("5|7|"), 200, std::nullopt},
        {nul("13|1|x|"), 200, std::nullopt},
        {nul("13|1|"), 200, std::nullopt},
        // Depth rows have a quick path; every other form of the id reads as an int32 field.
        {nul("13|1|123456789|"), 200, 123456789},
        {nul("13|1|2147483647|"), 200, 2147483647},
        {nul("13|1|2147483648|"), 200, std::nullopt},
        {nul("12|1|-3|"), 200, -3},
        {nul("13|1|007|"), 200, 7},
        {nul("13|1||"), 200, 0},
        {nul("13|1|+7|"), 200, std::nullopt},
        {nul("13|1|7"), 200, std::nullopt},
        {nul("13||7|"), 200, 7},
        {nul("131|1|7|"), 200, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(request_id_of(c.bytes, c.version), c.request) << c.bytes;
}

TEST(Decode, ReadsTheVersionReply) {
    const auto reply = decode_version_reply(nul("176|20251220 18:30:00 Greenwich Mean Time|"));
    // Must stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->server_version, 176);
    EXPECT_EQ(reply->connection_time, "20251220 18:30:00 Greenwich Mean Time");
    // A negative number is still a valid reply and is handed on as it stands. Only a version that
    // is no number, or a missing second field, gives an empty result.
    EXPECT_EQ(decode_version_reply(nul("-1|gw.example:4001|"))->server_version, -1);
    EXPECT_FALSE(decode_version_reply(nul("v200|x|")));
    EXPECT_FALSE(decode_version_reply(nul("200|")));
}

}  // namespace
}  // namespace platform::tws::wire
