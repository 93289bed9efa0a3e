#include "demo_market.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace test_support {
namespace {

using Rows = std::vector<DemoMarket::Row>;

bool same(const DemoMarket::Row& a, const DemoMarket::Row& b) {
    return a.market_maker == b.market_maker && a.price_ticks == b.price_ticks && a.size == b.size;
}

// Applies the changes as a client's book would: insert shifts down, delete shifts up.
void apply(const std::vector<DemoMarket::Change>& changes, Rows& bids, Rows& asks) {
    for (const auto& c : changes) {
        auto& rows = c.side == 1 ? bids : asks;
        const auto at = rows.begin() + c.position;
        switch (c.operation) {
            case 0:
                ASSERT_LE(static_cast<std::size_t>(c.position), rows.size());
                rows.insert(at, c.row);
                break;
            case 1:
                ASSERT_LT(static_cast<std::size_t>(c.position), rows.size());
                ASSERT_EQ(at->market_maker, c.row.market_maker);
                ASSERT_EQ(at->price_ticks, c.row.price_ticks);
                *at = c.row;
                break;
            default:
                ASSERT_LT(static_cast<std::size_t>(c.position), rows.size());
                ASSERT_TRUE(same(*at, c.row));
                rows.erase(at);
        }
    }
}

TEST(DemoMarket, ItsChangesDescribeAnUncrossedBookWithinTheRowsAskedFor) {
    for (const int asked : {1, 5, 10, 20, 40}) {
        DemoMarket market("ABAT", 3, asked);
        Rows bids, asks;
        apply(market.opening_book(), bids, asks);
        const auto most = static_cast<std::size_t>(std::min(asked, 20));
        for (int step = 0; step < 5000; ++step) {
            apply(market.step(), bids, asks);
            ASSERT_TRUE(std::equal(bids.begin(), bids.end(), market.bids().begin(), market.bids().end(), same));
            ASSERT_TRUE(std::equal(asks.begin(), asks.end(), market.asks().begin(), market.asks().end(), same));
            ASSERT_FALSE(bids.empty());
            ASSERT_FALSE(asks.empty());
            ASSERT_LE(bids.size(), most);
            ASSERT_LE(asks.size(), most);
            ASSERT_LT(bids[0].price_ticks, asks[0].price_ticks) << "crossed at step " << step;
            ASSERT_TRUE(std::is_sorted(bids.begin(), bids.end(), [](auto& a, auto& b) { return a.price_ticks > b.price_ticks; }));
            ASSERT_TRUE(std::is_sorted(asks.begin(), asks.end(), [](auto& a, auto& b) { return a.price_ticks < b.price_ticks; }));
            ASSERT_GT(bids.back().price_ticks, 0);
        }
        const auto print = market.trade();
        EXPECT_TRUE(print.price_ticks == bids[0].price_ticks || print.price_ticks == asks[0].price_ticks);
        EXPECT_GT(print.size, 0);
    }
}

TEST(DemoMarket, MakesUpTheSameCompanyForTheSameSymbol) {
    const auto a = DemoMarket::company("abat");
    EXPECT_EQ(a.long_name.rfind("ABAT ", 0), 0u) << a.long_name;
    EXPECT_FALSE(a.industry.empty());
    EXPECT_FALSE(a.category.empty());
    EXPECT_EQ(DemoMarket::company("abat").long_name, a.long_name);
    EXPECT_EQ(DemoMarket::price_text(345), "3.45");
    EXPECT_EQ(DemoMarket::price_text(5), "0.05");
}

}  // namespace
}  // namespace test_support
