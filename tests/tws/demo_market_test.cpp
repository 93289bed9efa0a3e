/*
 * Checks the made-up market in two ways: directly, by replaying its changes into a separate book,
 * and through a real client connected to a fake gateway in demo mode. The direct test compares the
 * replayed book with the market's own after each step, so a change that is wrong, missing or
 * misplaced shows up at once. The client test keeps a book of prices by position and stops at the
 * first row that does not fit it.
 */
#include "demo_market.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace test_support {
namespace {

using Rows = std::vector<DemoMarket::Row>;

// Compares the three fields by hand for use as the predicate of std::equal and for deletions.
bool same(const DemoMarket::Row& a, const DemoMarket::Row& b) {
    return a.market_maker == b.market_maker && a.price_ticks == b.price_ticks && a.size == b.size;
}

// Applies the changes as a client's book would: insert shifts down, delete shifts up.
void apply(const std::vector<DemoMarket::Change>& changes, Rows& bids, Rows& asks) {
    // Changes must be applied in the order given, since each insert or delete shifts the positions
    // that later ones refer to.
    for (const auto& c : changes) {
        auto& rows = c.side == 1 ? bids : asks;
        const auto at = rows.begin() + c.position;
        switch (c.operation) {
            case 0:
                // An insert may name the position just past the last row, which appends. Updates
                // and deletes need an existing row, hence the strict comparison in those cases.
                ASSERT_LE(static_cast<std::size_t>(c.position), rows.size());
                rows.insert(at, c.row);
                break;
            case 1:
                ASSERT_LT(static_cast<std::size_t>(c.position), rows.size());
                // An update may alter the size alone. A new price or market maker has to come as a
                // delete and an insert, or the sort order could break unnoticed.
                ASSERT_EQ(at->market_maker, c.row.market_maker);
                ASSERT_EQ(at->price_ticks, c.row.price_ticks);
                *at = c.row;
                break;
            default:
                ASSERT_LT(static_cast<std::size_t>(c.position), rows.size());
                // A delete carries the row it removes, which proves that both books agree on what
                // stood there.
                ASSERT_TRUE(same(*at, c.row));
                rows.erase(at);
        }
    }
}

TEST(DemoMarket, ItsChangesDescribeAnUncrossedBookWithinTheRowsAskedFor) {
    // The last value goes beyond the market's own limit of 20 rows a side: asking for 40 must
    // still give at most 20.
    for (const int asked : {1, 5, 10, 20, 40}) {
        DemoMarket market("ABAT", 3, asked);
        Rows bids, asks;
        // Both sides start empty, so the opening book has to consist of changes that build it from
        // nothing.
        apply(market.opening_book(), bids, asks);
        const auto most = static_cast<std::size_t>(std::min(asked, 20));
        for (int step = 0; step < 5000; ++step) {
            apply(market.step(), bids, asks);
            // The form of std::equal with both ends also fails when the lengths differ.
            ASSERT_TRUE(std::equal(bids.begin(), bids.end(), market.bids().begin(), market.bids().end(), same));
            ASSERT_TRUE(std::equal(asks.begin(), asks.end(), market.asks().begin(), market.asks().end(), same));
            ASSERT_FALSE(bids.empty());
            ASSERT_FALSE(asks.empty());
            ASSERT_LE(bids.size(), most);
            ASSERT_LE(asks.size(), most);
            // Strictly less, so equal best prices count as crossed too.
            ASSERT_LT(bids[0].price_ticks, asks[0].price_ticks) << "crossed at step " << step;
            ASSERT_TRUE(std::is_sorted(bids.begin(), bids.end(), [](auto& a, auto& b) { return a.price_ticks > b.price_ticks; }));
            ASSERT_TRUE(std::is_sorted(asks.begin(), asks.end(), [](auto& a, auto& b) { return a.price_ticks < b.price_ticks; }));
            // Bids are sorted downwards, so a positive last one means all of them are positive.
            ASSERT_GT(bids.back().price_ticks, 0);
        }
        const auto print = market.trade();
        EXPECT_TRUE(print.price_ticks == bids[0].price_ticks || print.price_ticks == asks[0].price_ticks);
        EXPECT_GT(print.size, 0);
    }
}

TEST(DemoMarket, MakesUpTheSameCompanyForTheSameSymbol) {
    const auto a = DemoMarket::company("abat");
    // A match at position 0 means the name starts with the symbol, here turned to upper case.
    EXPECT_EQ(a.long_name.rfind("ABAT ", 0), 0u) << a.long_name;
    EXPECT_FALSE(a.industry.empty());
    EXPECT_FALSE(a.category.empty());
    EXPECT_EQ(DemoMarket::company("abat").long_name, a.long_name);
    // A tick is a cent: 345 gives 3.45, and 5 needs a padding zero to give 0.05.
    EXPECT_EQ(DemoMarket::price_text(345), "3.45");
    EXPECT_EQ(DemoMarket::price_text(5), "0.05");
}

}  // namespace
}  // namespace test_support

// Demo mode through the real client: a company for any symbol, a book that applies cleanly
// at every position, and trades near it; the streams stop on cancel.
#include "fake_gateway.hpp"
#include "platform/tws/client.hpp"
#include "run_task.hpp"

namespace test_support {
namespace {

TEST(DemoGateway, ServesAMarketThatTheClientCanFollow) {
    GatewayOptions options;
    options.demo = true;
    // At this rate the 300 rows read below take roughly 0.6 seconds.
    options.demo_book_updates_per_second = 500;
    options.demo_trades_per_second = 200;
    FakeGateway gateway(options);
    auto client = tws_test::run(platform::tws::connect(gateway.address(), 77));
    ASSERT_TRUE(client) << client.error().display();
    const auto details = tws_test::run((*client)->contract_details(platform::tws::stock("ZZTOP")));
    ASSERT_TRUE(details && details->size() == 1u);
    EXPECT_EQ(details->front().long_name, DemoMarket::company("ZZTOP").long_name);

    auto depth = tws_test::run((*client)->market_depth(platform::tws::stock("ZZTOP"), 10, true));
    auto trades = tws_test::run((*client)->tick_by_tick(platform::tws::stock("ZZTOP"), "AllLast", 0, false));
    ASSERT_TRUE(depth && trades);
    // A book keyed by position, as a viewer keeps it: every operation must fit.
    const auto book_ok = tws_test::run([](platform::tws::DepthSubscription& s) -> platform::async::Task<bool> {
        std::vector<double> sides[2];
        for (int i = 0; i < 300; ++i) {
            const auto item = co_await s.next();
            const auto* row = std::get_if<platform::tws::DepthRowL2>(&item);
            // The side is checked before it is used as an index; a notice, an error or the end of
            // the stream also fails here.
            if (row == nullptr || row->side < 0 || row->side > 1) co_return false;
            auto& rows = sides[row->side];
            // A negative position becomes a huge unsigned number and fails the bounds checks
            // below.
            const auto at = static_cast<std::size_t>(row->position);
            if (row->operation == 0 && at <= rows.size()) rows.insert(rows.begin() + row->position, row->price);
            else if (row->operation == 1 && at < rows.size() && rows[at] == row->price) continue;
            else if (row->operation == 2 && at < rows.size() && rows[at] == row->price) rows.erase(rows.begin() + row->position);
            else co_return false;
            // Checked after each insert and delete: a full side must lose a row before it gains
            // one, or it would briefly hold 11.
            if (rows.size() > 10) co_return false;
        }
        co_return true;
    }(*depth));
    EXPECT_TRUE(book_ok);
    const auto trade = tws_test::run(trades->next());
    ASSERT_TRUE(std::holds_alternative<platform::tws::Trade>(trade));
    EXPECT_GT(std::get<platform::tws::Trade>(trade).size, 0);

    // Read before the move below, which destroys the subscription and so sends the cancel.
    const auto cancelled = depth->request_id();
    { auto gone = std::move(*depth); }
    EXPECT_EQ(gateway.wait_for("11").size(), 1u);
    EXPECT_EQ(gateway.wait_for("11")[0].fields[2], std::to_string(cancelled));
}

}  // namespace
}  // namespace test_support
