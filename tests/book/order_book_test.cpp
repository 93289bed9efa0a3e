/*
 * Tests how depth messages change an order book and how one side of it is summed into price
 * levels. Tables of cases cover applying messages, rounding prices to level keys, aggregation and
 * best prices. Sides and levels are mostly compared as text, which lets NaN prices match and shows
 * the whole state when a test fails. The last test feeds the same random messages to the book and
 * to a plain reference model and compares the two at intervals. Where a result depends on the
 * iteration order of a side, the expected value is taken from that same side.
 */
#include "orlith/book/order_book.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace orlith::book {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Texts that compare any NaN equal to any NaN and tell every other pair of prices apart
// (fmt writes the shortest text that reads back to the same value).
std::string price_text(double price) { return std::isnan(price) ? "nan" : fmt::format("{}", price); }

// Sorting makes the text independent of the map's iteration order. It sorts as text, so position
// 10 comes before position 2, and expected texts must follow that.
std::string describe(const BookSide& side) {
    std::vector<std::string> rows;
    for (const auto& [position, e] : side) {
        rows.push_back(fmt::format("{}:{}@{}x{}", position, e.market_maker, price_text(e.price), e.size));
    }
    std::sort(rows.begin(), rows.end());
    return fmt::format("{}", fmt::join(rows, " "));
}

// Nothing is sorted here, because the order of the levels and of the exchanges within a level is
// part of the result under test.
std::string describe(const std::vector<AggregatedLevel>& levels) {
    std::vector<std::string> out;
    for (const auto& level : levels) {
        std::vector<std::string> pairs;
        for (const auto& [mm, size] : level.exchanges) pairs.push_back(fmt::format("{}:{}", mm, size));
        out.push_back(fmt::format("{} total={} [{}]", price_text(level.price), level.total_size, fmt::join(pairs, ",")));
    }
    return fmt::format("{}", fmt::join(out, " | "));
}

struct Row {
    std::string mm;
    double price;
    std::int64_t size;
};

// Gives the rows the positions 0, 1, 2 and so on, so two rows of the same maker or price stay
// separate.
BookSide side_of(const std::vector<Row>& rows) {
    BookSide side;
    std::int32_t position = 0;
    for (const auto& row : rows) side[position++] = BookEntry{row.mm, row.price, row.size};
    return side;
}

// Takes side, operation and position first, so that the tables read like messages, and puts the
// values into the field order of DepthUpdate.
DepthUpdate msg(Side side, DepthOperation op, std::int32_t position, std::string mm, double price, std::int64_t size) {
    return DepthUpdate{std::move(mm), price, size, position, side, op};
}

constexpr auto Bid = Side::Bid;
constexpr auto Ask = Side::Ask;
constexpr auto Ins = DepthOperation::Insert;
constexpr auto Upd = DepthOperation::Update;
constexpr auto Del = DepthOperation::Delete;

TEST(OrderBook, StartsEmptyAtTheCurrentTime) {
    // Clock readings on both sides of the construction bracket the stamp without assuming how long
    // it takes.
    const auto before = OrderBook::Clock::now();
    const OrderBook book("AAPL");
    const auto after = OrderBook::Clock::now();
    EXPECT_EQ(book.symbol, "AAPL");
    EXPECT_TRUE(book.bids.empty());
    EXPECT_TRUE(book.asks.empty());
    EXPECT_EQ(book.update_count, 0u);
    EXPECT_GE(book.last_update, before);
    EXPECT_LE(book.last_update, after);
}

TEST(OrderBook, ApplyRule) {
    struct Case {
        const char* name;
        std::vector<DepthUpdate> messages;
        std::string bids;
        std::string asks;
    };
    // The rule behind the table: Delete or size 0 removes the row at that position, and anything
    // else stores the message there over what was present. Only side and position select the row,
    // so deleting position 2 with maker B at 9.0 removes maker A at 1.0.
    const std::vector<Case> cases = {
        {"insert stores the row", {msg(Bid, Ins, 0, "ARCA", 10.5, 100)}, "0:ARCA@10.5x100", ""},
        {"update of an absent position adds it", {msg(Ask, Upd, 3, "NSDQ", 10.6, 200)}, "", "3:NSDQ@10.6x200"},
        {"insert at an occupied position overwrites",
         {msg(Bid, Ins, 1, "ARCA", 10.5, 100), msg(Bid, Ins, 1, "EDGX", 10.4, 50)},
         "1:EDGX@10.4x50",
         ""},
        {"update with size 0 removes",
         {msg(Bid, Ins, 1, "ARCA", 10.5, 100), msg(Bid, Upd, 1, "ARCA", 10.5, 0)},
         "",
         ""},
        {"insert with size 0 removes",
         {msg(Ask, Ins, 1, "ARCA", 10.5, 100), msg(Ask, Ins, 1, "ARCA", 10.5, 0)},
         "",
         ""},
        {"delete removes whatever its size", {msg(Bid, Ins, 2, "A", 1.0, 5), msg(Bid, Del, 2, "B", 9.0, 7)}, "", ""},
        {"delete of an absent position changes nothing",
         {msg(Bid, Ins, 1, "A", 1.0, 5), msg(Bid, Del, 9, "", 0.0, 0), msg(Ask, Del, 1, "", 0.0, 0)},
         "1:A@1x5",
         ""},
        {"negative size is stored", {msg(Ask, Ins, 0, "X", 2.0, -30)}, "", "0:X@2x-30"},
        {"sides are independent: deleting the bid leaves the ask",
         {msg(Bid, Ins, 4, "B", 9.0, 10), msg(Ask, Ins, 4, "A", 9.5, 20), msg(Bid, Del, 4, "", 0.0, 0)},
         "",
         "4:A@9.5x20"},
        {"prices are stored as received",
         {msg(Bid, Ins, 0, "N", kNaN, 1), msg(Bid, Ins, 1, "I", kInf, 2), msg(Ask, Ins, 0, "M", -kInf, 3)},
         "0:N@nanx1 1:I@infx2",
         "0:M@-infx3"},
        // Values outside the enumerations behave like the broker's unknown values.
        {"unknown operation stores, unknown side is the ask side",
         {msg(static_cast<Side>(7), static_cast<DepthOperation>(9), 0, "U", 3.0, 4)},
         "",
         "0:U@3x4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderBook book("T");
        for (const auto& m : c.messages) apply_depth_update(book, m);
        EXPECT_EQ(describe(book.bids), c.bids);
        EXPECT_EQ(describe(book.asks), c.asks);
        // Messages that find nothing to remove count as well: the case with two deletes of absent
        // positions ends with one row and a count of 3.
        EXPECT_EQ(book.update_count, c.messages.size());
    }
}

TEST(OrderBook, EveryMessageStampsTheBook) {
    OrderBook book;
    // Clears the stamp set at construction, so that only the message can make the check below
    // pass.
    book.last_update = {};
    const auto before = OrderBook::Clock::now();
    apply_depth_update(book, msg(Bid, Del, 1, "", 0.0, 0));  // finds nothing to remove
    EXPECT_GE(book.last_update, before);
    EXPECT_EQ(book.update_count, 1u);
}

TEST(LevelKey, RoundsTheProductHalfAwayFromZeroAndSaturates) {
    struct Case {
        double price;
        std::int64_t key;
    };
    // The key is the price times 10000, rounded. For 12.34565 the product in double falls just
    // short of the half and rounds down. 9.2e14 gives 9.2e18, which still fits 64 bits, while 1e15
    // would give 1e19 and stops at the limit. NaN gets 0, the same key as price 0, so a key alone
    // cannot tell the two apart.
    const std::vector<Case> cases = {
        {10.00005, 100001},    // 100000.5 exactly
        {-10.00005, -100001},  // away from zero, not up
        {12.34565, 123456},    // 123456.49999999999
        {10.00004, 100000},
        {150.25, 1502500},
        {0.0, 0},
        {-0.0, 0},
        {9.2e14, 9200000000000000000},
        {1e15, kMax},
        {-1e15, kMin},
        {kInf, kMax},
        {-kInf, kMin},
        {kNaN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(level_key(c.price), c.key) << price_text(c.price);
}

TEST(AggregateSide, Table) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        bool descending;
        std::size_t max_levels;
        std::vector<AggregatedLevel> expected;
    };
    // Listed neither ascending nor descending, so that both sort directions have work to do.
    const std::vector<Row> three = {{"A", 10.01, 1}, {"B", 10.03, 3}, {"C", 10.02, 2}};
    // A NaN with another sign and payload than kNaN. Grouping must go by being NaN, not by the
    // bits.
    const double other_nan = -std::bit_cast<double>(std::uint64_t{0x7ff8000000000123});
    // Exchanges stand largest size first, and totals add with wraparound, so kMax plus 1 gives
    // kMin. A NaN level comes last in both directions, so with three levels and a limit of 2 it is
    // the one dropped. 10.00004 and 10.00005 have the keys 100000 and 100001 and therefore stay
    // apart.
    const std::vector<Case> cases = {
        {"empty side", {}, true, 7, {}},
        {"max_levels 0", three, true, 0, {}},
        {"bids highest first", three, true, 7,
         {{10.03, 3, {{"B", 3}}}, {10.02, 2, {{"C", 2}}}, {10.01, 1, {{"A", 1}}}}},
        {"asks lowest first", three, false, 7,
         {{10.01, 1, {{"A", 1}}}, {10.02, 2, {{"C", 2}}}, {10.03, 3, {{"B", 3}}}}},
        {"cut to the best bids", three, true, 2, {{10.03, 3, {{"B", 3}}}, {10.02, 2, {{"C", 2}}}}},
        {"cut to the best asks", three, false, 1, {{10.01, 1, {{"A", 1}}}}},
        {"max_levels beyond the count keeps all", three, false, std::numeric_limits<std::size_t>::max(),
         {{10.01, 1, {{"A", 1}}}, {10.02, 2, {{"C", 2}}}, {10.03, 3, {{"B", 3}}}}},
        {"10.00004 and 10.00005 are two levels", {{"A", 10.00004, 1}, {"B", 10.00005, 2}}, false, 7,
         {{10.00004, 1, {{"A", 1}}}, {10.00005, 2, {{"B", 2}}}}},
        {"largest size first", {{"S", 20.0, 300}, {"L", 20.0, 500}}, true, 7, {{20.0, 800, {{"L", 500}, {"S", 300}}}}},
        {"negative size lowers the total", {{"P", 5.0, 100}, {"N", 5.0, -30}}, true, 7,
         {{5.0, 70, {{"P", 100}, {"N", -30}}}}},
        {"total wraps around", {{"A", 5.0, kMax}, {"B", 5.0, 1}}, true, 7, {{5.0, kMin, {{"A", kMax}, {"B", 1}}}}},
        {"infinities order at the ends", {{"P", kInf, 1}, {"F", 3.0, 2}, {"M", -kInf, 3}}, false, 7,
         {{-kInf, 3, {{"M", 3}}}, {3.0, 2, {{"F", 2}}}, {kInf, 1, {{"P", 1}}}}},
        {"NaN level follows the bids", {{"N", kNaN, 5}, {"A", 10.01, 1}, {"B", 10.02, 2}}, true, 7,
         {{10.02, 2, {{"B", 2}}}, {10.01, 1, {{"A", 1}}}, {kNaN, 5, {{"N", 5}}}}},
        {"NaN level follows the asks", {{"N", kNaN, 5}, {"A", 10.01, 1}, {"B", 10.02, 2}}, false, 7,
         {{10.01, 1, {{"A", 1}}}, {10.02, 2, {{"B", 2}}}, {kNaN, 5, {{"N", 5}}}}},
        {"NaN level is cut first", {{"N", kNaN, 5}, {"A", 10.01, 1}, {"B", 10.02, 2}}, true, 2,
         {{10.02, 2, {{"B", 2}}}, {10.01, 1, {{"A", 1}}}}},
        {"all NaNs share one level, apart from price 0", {{"N", kNaN, 5}, {"Z", 0.0, 1}, {"M", other_nan, 9}}, true, 7,
         {{0.0, 1, {{"Z", 1}}}, {kNaN, 14, {{"M", 9}, {"N", 5}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BookSide side = side_of(c.rows);
        // Compared as text, because a NaN price would differ from itself under plain equality.
        EXPECT_EQ(describe(aggregate_side(side, c.max_levels, c.descending)), describe(c.expected));
    }
}

// Which row a level's price comes from, and the order of equal sizes, follow the side's
// iteration order, which only the map knows.
TEST(AggregateSide, NearPricesShareTheLevelOfTheFirstRowMet) {
    // Times 10000 the prices are about 1502499.6, 1502500, 1502500.4 and 1502501. The first three
    // round to 1502500 and share a level; D stands alone one key higher and comes first when
    // descending.
    const BookSide side = side_of({{"A", 150.24996, 100}, {"B", 150.25, 200}, {"C", 150.25004, 400}, {"D", 150.2501, 1}});
    const auto levels = aggregate_side(side, 7, true);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].price, 150.2501);
    // Starts as NaN, which equals nothing, so the price check below fails if the loop finds no
    // row.
    double first_met = kNaN;
    for (const auto& [position, entry] : side) {
        if (entry.market_maker != "D") {
            first_met = entry.price;
            break;
        }
    }
    EXPECT_EQ(levels[1].price, first_met);
    EXPECT_EQ(levels[1].total_size, 700);
    EXPECT_EQ(levels[1].exchanges, (std::vector<ExchangeSize>{{"C", 400}, {"B", 200}, {"A", 100}}));
}

// Enough rows that an unstable sort would show.
TEST(AggregateSide, EqualSizesKeepTheOrderMet) {
    std::vector<Row> rows;
    // The sizes repeat as 100, 400, 300, 200, which gives 15 rows of each size, all at one price.
    for (int i = 0; i < 60; ++i) rows.push_back({fmt::format("M{}", i), 7.0, (i * 7 % 4 + 1) * 100});
    const BookSide side = side_of(rows);
    std::vector<ExchangeSize> expected;
    // One pass over the side for each size, largest first, yields the order of a stable sort:
    // equal sizes stay as the map delivers them.
    for (const std::int64_t size : {400, 300, 200, 100}) {
        for (const auto& [position, entry] : side) {
            if (entry.size == size) expected.emplace_back(entry.market_maker, size);
        }
    }
    const auto levels = aggregate_side(side, 7, false);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].exchanges, expected);
}

TEST(OrderBook, BestPrices) {
    struct Case {
        const char* name;
        std::vector<Row> bids;
        std::vector<Row> asks;
        std::optional<double> best_bid;
        std::optional<double> best_ask;
    };
    // The best bid is the highest raw price and the best ask the lowest, with NaN rows skipped
    // wherever they stand. 10.00004 and 10.00001 share the key 100000, yet the exact price of the
    // better row must come back. A bid above the ask is not corrected.
    const std::vector<Case> cases = {
        {"empty sides", {}, {}, std::nullopt, std::nullopt},
        {"bids only", {{"A", 10.0, 1}, {"B", 10.2, 1}, {"C", 10.1, 1}}, {}, 10.2, std::nullopt},
        {"asks only", {}, {{"A", 10.3, 1}, {"B", 10.25, 1}, {"C", 10.4, 1}}, std::nullopt, 10.25},
        {"crossed book is reported unchanged", {{"A", 10.5, 1}}, {{"B", 10.0, 1}}, 10.5, 10.0},
        {"raw prices, not level prices", {{"A", 10.00004, 1}, {"B", 10.00001, 1}}, {{"C", 10.00001, 1}, {"D", 10.00004, 1}},
         10.00004, 10.00001},
        {"NaN rows are ignored", {{"N", kNaN, 1}, {"A", 9.0, 1}, {"M", kNaN, 1}}, {{"A", 9.5, 1}, {"N", kNaN, 1}}, 9.0, 9.5},
        {"only NaN rows give none", {{"N", kNaN, 1}}, {{"N", kNaN, 1}}, std::nullopt, std::nullopt},
        {"infinities count", {{"A", kInf, 1}, {"B", 1.0, 1}}, {{"A", -kInf, 1}, {"B", 1.0, 1}}, kInf, -kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderBook book;
        // The sides are filled directly, so this test does not depend on how messages are applied.
        book.bids = side_of(c.bids);
        book.asks = side_of(c.asks);
        EXPECT_EQ(book.best_bid(), c.best_bid);
        EXPECT_EQ(book.best_ask(), c.best_ask);
    }
}

// The algorithm as plainly as it can be written: a map of rows, a linear search for each
// level, stable sorts, then the cut.
struct ReferenceBook {
    // Both sides live in one map, with the side as part of the key, so equal positions on bid and
    // ask do not clash.
    std::map<std::pair<Side, std::int32_t>, BookEntry> rows;
    std::uint64_t count = 0;

    void apply(const DepthUpdate& m) {
        const auto key = std::pair{m.side, m.position};
        // Size 0 removes even for an insert or update, and erasing an absent key does nothing.
        if (m.operation == DepthOperation::Delete || m.size == 0) {
            rows.erase(key);
        } else {
            rows[key] = BookEntry{m.market_maker, m.price, m.size};
        }
        ++count;
    }

    // Builds a fresh side whose iteration order may differ from the book's, so it is suitable for
    // comparing sorted text but not for comparing levels.
    BookSide side(Side s) const {
        BookSide out;
        for (const auto& [key, entry] : rows) {
            if (key.first == s) out[key.second] = entry;
        }
        return out;
    }
};

std::vector<AggregatedLevel> reference_aggregate(const BookSide& side, std::size_t max_levels, bool descending) {
    std::vector<AggregatedLevel> levels;
    // Runs parallel to levels, one flag for each level, and must grow together with it.
    std::vector<bool> is_nan;
    for (const auto& [position, e] : side) {
        std::size_t i = 0;
        // Skips levels that do not match. A NaN row stops only at the NaN level, and other rows
        // pass that level by before keys are compared; otherwise NaN, whose key is 0, would join
        // the level of price 0.
        while (i < levels.size() && (std::isnan(e.price) ? !is_nan[i]
                                                         : is_nan[i] || level_key(levels[i].price) != level_key(e.price))) {
            ++i;
        }
        if (i == levels.size()) {
            // The first row met sets the level's price; later rows add only size and exchange.
            levels.push_back({e.price, 0, {}});
            is_nan.push_back(std::isnan(e.price));
        }
        // Added as unsigned because signed overflow is undefined in C++. The cast back yields the
        // wrapped total that the table expects.
        levels[i].total_size = static_cast<std::int64_t>(static_cast<std::uint64_t>(levels[i].total_size) +
                                                         static_cast<std::uint64_t>(e.size));
        levels[i].exchanges.emplace_back(e.market_maker, e.size);
    }
    for (auto& level : levels) {
        // Stable, so that exchanges of equal size keep the order in which the rows were met.
        std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    std::stable_sort(levels.begin(), levels.end(), [&](const auto& a, const auto& b) {
        // Puts numbers before NaN and treats two NaNs as equal. Without this line NaN would
        // compare as equivalent to every number, which breaks the ordering that the sort requires.
        if (std::isnan(a.price) || std::isnan(b.price)) return !std::isnan(a.price) && std::isnan(b.price);
        return descending ? a.price > b.price : a.price < b.price;
    });
    // The cut has to follow the sort, or it would keep the first levels met instead of the best.
    // The condition keeps resize from padding the list with empty levels when the limit exceeds
    // the count.
    if (levels.size() > max_levels) levels.resize(max_levels);
    return levels;
}

TEST(OrderBook, RandomMessagesMatchTheReference) {
    // A fixed seed repeats the same messages in each run, so a failure can be reproduced.
    std::mt19937_64 rng(20261220);
    // Gives 0 to n - 1. The plain remainder is the same with any standard library, whereas the
    // standard distributions may differ between them.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    const std::vector<std::string> makers = {"", "ARCA", "NSDQ", "EDGX", "BATS", "IEX"};
    OrderBook book("RND");
    ReferenceBook reference;
    for (int i = 1; i <= 5000; ++i) {
        DepthUpdate m;
        m.side = pick(2) == 0 ? Side::Bid : Side::Ask;
        m.operation = static_cast<DepthOperation>(pick(3));
        // Positions run from -2 to 22. With so few of them, 5000 messages overwrite and remove
        // rows often, and negative positions are covered too.
        m.position = pick(25) - 2;
        m.market_maker = makers[static_cast<std::size_t>(pick(6))];
        // Steps of 0.00003 around 100 put several near prices on one level and split others.
        const int kind = pick(100);
        // About one message in a hundred each gets NaN, plus infinity or minus infinity. The
        // others lie between 100 and 100.00117, which are the keys 1000000 to 1000012.
        m.price = kind == 0 ? kNaN : kind == 1 ? kInf : kind == 2 ? -kInf : 100.0 + 0.00003 * pick(40);
        const int size_kind = pick(20);
        // About one in twenty is 0 and removes. As many lie at most 2 below kMax, so that totals
        // wrap, and as many run from -499 to 0. The rest are 1 to 1000.
        m.size = size_kind == 0 ? 0 : size_kind == 1 ? kMax - pick(3) : size_kind == 2 ? -pick(500) : pick(1000) + 1;
        reference.apply(m);
        apply_depth_update(book, m);
        // Comparing after every 50th message gives 100 checkpoints and keeps the run short.
        if (i % 50 != 0) continue;

        SCOPED_TRACE(fmt::format("after message {}", i));
        ASSERT_EQ(describe(book.bids), describe(reference.side(Side::Bid)));
        ASSERT_EQ(describe(book.asks), describe(reference.side(Side::Ask)));
        ASSERT_EQ(book.update_count, reference.count);
        // A side holds at most 25 rows here, so a limit of 100 cuts nothing, while the small
        // limits test the cut.
        for (const std::size_t max_levels : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{100}}) {
            for (const bool descending : {true, false}) {
                const BookSide& side = descending ? book.bids : book.asks;
                // Both functions get the very same side object, because the price of a level and
                // the order of equal sizes depend on its iteration order.
                ASSERT_EQ(describe(aggregate_side(side, max_levels, descending)),
                          describe(reference_aggregate(side, max_levels, descending)));
            }
        }
    }
}

}  // namespace
}  // namespace orlith::book
