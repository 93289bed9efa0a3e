#include "payloads.hpp"

#include "recording_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orlith_gui {
namespace {

using orlith::book::AggregatedLevel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text is already built when the case is created; the name only labels a failure.
struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// Besides the exact comparison, a JSON parser must accept the text, which catches an expected
// string that is itself malformed.
void expect_texts(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
        EXPECT_TRUE(nlohmann::json::accept(c.text));
    }
}

// JSON has no NaN or infinity, so such prices become null, just like absent ones. Sizes and counts
// are written as whole numbers over their full range, up to 18446744073709551615. A total size is
// written as given and not summed again: one level has no exchanges but keeps its total. Exchanges
// are written as pairs in a list, which keeps their order.
TEST(PayloadJson, ExactTexts) {
    // Also used inside the last state case, so the nested object must have the same text as the
    // payload alone.
    const CompanyInfoPayload apple{"Apple Inc", "Technology", "Computers"};
    expect_texts({
        {"connection, connected", json_text(ConnectionStatusPayload{true, "AAPL", 10}),
         R"({"connected":true,"symbol":"AAPL","ibkr_rows":10})"},
        {"connection, no symbol, negative rows", json_text(ConnectionStatusPayload{false, std::nullopt, -5}),
         R"({"connected":false,"symbol":null,"ibkr_rows":-5})"},
        {"company info", json_text(apple), R"({"long_name":"Apple Inc","industry":"Technology","category":"Computers"})"},
        {"company info, empty texts", json_text(CompanyInfoPayload{}), R"({"long_name":"","industry":"","category":""})"},
        {"depth, quote and backslash in market makers",
         json_text(DepthUpdatePayload{{{10.5, 300, {{"AR\"CA", 200}, {"N\\SDQ", 100}}}},
                                      {{10.75, -40, {{"IEX", -40}}}},
                                      0.25,
                                      10.5,
                                      10.75,
                                      std::numeric_limits<std::uint64_t>::max()}),
         R"({"bids":[{"price":10.5,"total_size":300,"exchanges":[["AR\"CA",200],["N\\SDQ",100]]}],)"
         R"("asks":[{"price":10.75,"total_size":-40,"exchanges":[["IEX",-40]]}],)"
         R"("spread":0.25,"best_bid":10.5,"best_ask":10.75,"update_count":18446744073709551615})"},
        {"depth, empty lists and absent prices", json_text(DepthUpdatePayload{}),
         R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0})"},
        {"depth, non-finite prices everywhere",
         json_text(DepthUpdatePayload{{{kInf, 1, {{"A", 1}}}, {kNaN, std::numeric_limits<std::int64_t>::min(), {}}},
                                      {{-kInf, 2, {{"B", 2}}}},
                                      kNaN,
                                      kInf,
                                      -kInf,
                                      3}),
         R"({"bids":[{"price":null,"total_size":1,"exchanges":[["A",1]]},)"
         R"({"price":null,"total_size":-9223372036854775808,"exchanges":[]}],)"
         R"("asks":[{"price":null,"total_size":2,"exchanges":[["B",2]]}],)"
         R"("spread":null,"best_bid":null,"best_ask":null,"update_count":3})"},
        {"level alone", json_text(AggregatedLevel{100.0, 5, {{"X", 3}, {"Y", 2}}}),
         R"({"price":100.0,"total_size":5,"exchanges":[["X",3],["Y",2]]})"},
        {"trade", json_text(TradeUpdatePayload{"09:05:03", 150.25, 100, "NYSE"}),
         R"({"time":"09:05:03","price":150.25,"size":100,"exchange":"NYSE"})"},
        {"trade, NaN price, negative size, empty exchange", json_text(TradeUpdatePayload{"00:00:00", kNaN, -3, ""}),
         R"({"time":"00:00:00","price":null,"size":-3,"exchange":""})"},
        {"trade, infinite price, quote in exchange", json_text(TradeUpdatePayload{"22:13:20", -kInf, 1, "\"Q\""}),
         R"({"time":"22:13:20","price":null,"size":1,"exchange":"\"Q\""})"},
        {"state before any run", json_text(StatePayload{std::nullopt, false, 7, 10, std::nullopt}),
         R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null})"},
        {"state with company info and extreme numbers",
         json_text(StatePayload{"MSFT", true, std::numeric_limits<std::size_t>::max(),
                                std::numeric_limits<std::int32_t>::min(), apple}),
         R"({"symbol":"MSFT","connected":true,"depth":18446744073709551615,"ibkr_rows":-2147483648,)"
         R"("company_info":{"long_name":"Apple Inc","industry":"Technology","category":"Computers"}})"},
    });
}

// Texts: JSON escapes only the quote, the backslash and controls; valid UTF-8 passes raw;
// each ill-formed sequence becomes one U+FFFD (the maximal-subpart rule of Unicode).
TEST(PayloadJson, TextEscapingAndInvalidUtf8) {
    // The three UTF-8 bytes of U+FFFD.
    const std::string fffd = "\xEF\xBF\xBD";
    // Cuts out the exchange value with its quotes. Exchange is the last field, so the value starts
    // where the fixed head ends, and the final 1 drops the closing brace. For exchange "X" the
    // text is the head, then "X" in quotes, then the brace.
    const auto exchange_text = [](std::string exchange) {
        const std::string text = json_text(TradeUpdatePayload{"t", 1.5, 1, std::move(exchange)});
        // Only the length is used, but it has to match what the payload above produces; changing
        // the time, price or size there means changing it here.
        const std::string head = R"({"time":"t","price":1.5,"size":1,"exchange":)";
        return text.substr(head.size(), text.size() - head.size() - 1);
    };
    // Some literals are split, as in "A\xFF" "B", because a hex escape would otherwise take the B
    // as another digit. The zero byte is appended separately since it would end a C string. The
    // number of replacements follows from which bytes can begin a valid sequence: F0 9F 98 is a
    // good start cut short and gives one, while C0 AF gives two and ED A0 80 gives three.
    expect_texts({
        {"quote and backslash", exchange_text("a\"b\\c"), R"("a\"b\\c")"},
        {"controls", exchange_text(std::string("n\nt\tr\rb\bf\f\x01\x1f") + std::string(1, '\0')),
         R"("n\nt\tr\rb\bf\f\u0001\u001f\u0000")"},
        {"slash and DEL stay raw", exchange_text("a/b\x7f"), "\"a/b\x7f\""},
        {"valid UTF-8 stays raw", exchange_text("Soci\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"),
         "\"Soci\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
        {"stray byte", exchange_text("A\xFF" "B"), "\"A" + fffd + "B\""},
        {"Latin-1 text", exchange_text("Soci\xE9t\xE9"), "\"Soci" + fffd + "t" + fffd + "\""},
        {"lead byte at the end", exchange_text("A\xC3"), "\"A" + fffd + "\""},
        {"lead byte before ASCII", exchange_text("\xC3("), "\"" + fffd + "(\""},
        {"truncated four-byte sequence", exchange_text("\xF0\x9F\x98" "A"), "\"" + fffd + "A\""},
        {"overlong encoding", exchange_text("\xC0\xAF"), "\"" + fffd + fffd + "\""},
        {"encoded surrogate", exchange_text("\xED\xA0\x80"), "\"" + fffd + fffd + fffd + "\""},
        {"invalid byte then a quote", exchange_text("\xFE\""), "\"" + fffd + "\\\"\""},
    });
    // Invalid bytes in a market maker inside a level, and in company texts.
    EXPECT_TRUE(nlohmann::json::accept(json_text(DepthUpdatePayload{{{1.0, 1, {{"\x80\xBF", 1}}}}, {}, {}, {}, {}, 0})));
    // Here, as in the line above, only valid JSON is asked for; the exact replacements are checked
    // by the cases before.
    EXPECT_TRUE(nlohmann::json::accept(json_text(CompanyInfoPayload{"\xC1", "\xF5\x80", "\xE0\x80\x80"})));
}

TEST(PayloadJson, FinitePricesReadBackBitForBit) {
    // Holds the extremes of the format: the smallest subnormal, the smallest normal and the
    // largest finite value. The literal 9007199254740993.0 is 2^53 + 1, which a double cannot
    // hold, so the compiler has already rounded it to 9007199254740992.
    const std::vector<double> prices = {0.1,     1.0 / 3.0, 150.25004, 12.34565,  5e-324, 2.2250738585072014e-308,
                                        1.7976931348623157e308,   -0.0,      1e21,      1e-7,   9007199254740993.0,
                                        -123456789.12345679,      100.0};
    for (const double price : prices) {
        const auto text = json_text(TradeUpdatePayload{"t", price, 0, ""});
        const double back = nlohmann::json::parse(text).at("price").get<double>();
        // Compares bits because -0.0 == 0.0 holds for doubles, so a lost sign would pass an
        // ordinary comparison.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(price)) << text;
    }
}

// Builds an insert. The parameters are in a different order from the fields of DepthUpdate, with
// side and position first, so the initializer below reorders them.
orlith::book::DepthUpdate row(orlith::book::Side side, std::int32_t position, std::string mm, double price,
                              std::int64_t size) {
    return {std::move(mm), price, size, position, side, orlith::book::DepthOperation::Insert};
}

TEST(DepthSnapshot, Texts) {
    using orlith::book::Side;
    struct SnapshotCase {
        const char* name;
        std::vector<orlith::book::DepthUpdate> rows;
        std::size_t depth;
        std::string expected;
    };
    // The depth cuts the two lists but not the summary: at depth 0 the best prices, the spread and
    // the count are still there. The spread is ask minus bid and may be negative, as in 10.5 -
    // 11.0 = -0.5 for the crossed book. A NaN row is placed after the priced levels even when
    // inserted at position 0, yet it counts as an update. The prices are exact in binary, so the
    // spreads are too.
    const std::vector<SnapshotCase> cases = {
        {"empty book", {}, 7, R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0})"},
        {"bids only", {row(Side::Bid, 0, "A", 10.5, 100), row(Side::Bid, 1, "B", 10.25, 50)}, 7,
         R"({"bids":[{"price":10.5,"total_size":100,"exchanges":[["A",100]]},)"
         R"({"price":10.25,"total_size":50,"exchanges":[["B",50]]}],)"
         R"("asks":[],"spread":null,"best_bid":10.5,"best_ask":null,"update_count":2})"},
        {"depth 0 keeps best prices and count", {row(Side::Bid, 0, "A", 10.0, 1), row(Side::Ask, 0, "B", 10.5, 2)}, 0,
         R"({"bids":[],"asks":[],"spread":0.5,"best_bid":10.0,"best_ask":10.5,"update_count":2})"},
        {"crossed book, cut to one level",
         {row(Side::Bid, 0, "A", 11.0, 1), row(Side::Bid, 1, "C", 10.0, 1), row(Side::Ask, 0, "B", 10.5, 2),
          row(Side::Ask, 1, "D", 12.0, 2)},
         1,
         R"({"bids":[{"price":11.0,"total_size":1,"exchanges":[["A",1]]}],)"
         R"("asks":[{"price":10.5,"total_size":2,"exchanges":[["B",2]]}],)"
         R"("spread":-0.5,"best_bid":11.0,"best_ask":10.5,"update_count":4})"},
        {"NaN row: a trailing level of null price, ignored by the best prices",
         {row(Side::Bid, 0, "N", kNaN, 4), row(Side::Bid, 1, "A", 10.0, 1), row(Side::Ask, 0, "B", 10.5, 2)}, 7,
         R"({"bids":[{"price":10.0,"total_size":1,"exchanges":[["A",1]]},)"
         R"({"price":null,"total_size":4,"exchanges":[["N",4]]}],)"
         R"("asks":[{"price":10.5,"total_size":2,"exchanges":[["B",2]]}],)"
         R"("spread":0.5,"best_bid":10.0,"best_ask":10.5,"update_count":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new book for each case, so that update_count equals the number of rows applied.
        orlith::book::OrderBook book("T");
        for (const auto& m : c.rows) apply_depth_update(book, m);
        EXPECT_EQ(json_text(depth_snapshot(book, c.depth)), c.expected);
    }
}

TEST(EmitConnectionStatus, EmitsTheTextAndReturnsTheHostAnswer) {
    auto app = std::make_shared<test_support::RecordingApp>();
    // The same object seen as the host interface: the code under test gets the handle, while the
    // test steers and inspects it through app.
    const platform::webhost::App handle = app;
    EXPECT_TRUE(emit_connection_status(handle, {true, "AAPL", 10}).has_value());
    // From here on the host answers an emit with this error, which must come back to the caller
    // unchanged.
    app->refuse_emits("no web view");
    const auto refused = emit_connection_status(handle, {false, std::nullopt, 10});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "no web view");
    // The refused emit is listed as well, which shows that the text was built and handed over
    // before the host said no.
    EXPECT_EQ(app->events(), (std::vector<test_support::EmittedEvent>{
                                 {"connection-status", R"({"connected":true,"symbol":"AAPL","ibkr_rows":10})"},
                                 {"connection-status", R"({"connected":false,"symbol":null,"ibkr_rows":10})"},
                             }));
}

TEST(MainWindow, FindsOnlyTheWindowLabelledMain) {
    auto app = std::make_shared<test_support::RecordingApp>();
    const platform::webhost::App handle = app;
    // Near misses: the label must match exactly, including case and trailing space, and without a
    // match the result is null.
    app->add_window("Main");
    app->add_window("main ");
    EXPECT_EQ(main_window(handle), nullptr);

    const auto main = app->add_window("main");
    const auto found = main_window(handle);
    // Stops the test if the window was not found, since found is dereferenced below.
    ASSERT_EQ(found, main);

    // What its users do with it: set the title, and see an error the host gives.
    boost::asio::io_context io;
    // co_spawn only queues the coroutine; it runs inside io.run() on this thread. Calling get()
    // before run() would wait forever.
    auto titled = boost::asio::co_spawn(io, found->set_title("AAPL Velmora"), boost::asio::use_future);
    io.run();
    EXPECT_TRUE(titled.get().has_value());
    main->refuse("window is gone");
    // Having run out of work, the context is stopped, and another run() would return at once
    // without executing the second coroutine. restart() clears that state.
    io.restart();
    auto refused = boost::asio::co_spawn(io, found->set_title("Velmora"), boost::asio::use_future);
    io.run();
    EXPECT_EQ(refused.get().error(), "window is gone");
    // The refused title is recorded too, so the second call did reach the window.
    EXPECT_EQ(main->titles(), (std::vector<std::string>{"AAPL Velmora", "Velmora"}));
}

}  // namespace
}  // namespace orlith_gui
