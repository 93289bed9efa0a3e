/*
 * Mutates two price-sorted vectors of quotes with a seeded generator and reports each mutation by
 * position, so a receiver that applies the changes in order ends up with the same book. The
 * constructor sets the row limits and starting price, opening_book() fills both sides, and step()
 * then mixes inserts, updates and removals. trade() reads the top row of one side and leaves the
 * rows alone. All draws share one generator, so each call, trades included, shifts what later
 * calls produce. Prices stay in whole cents until price_text() formats them.
 */
#include "demo_market.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>

namespace test_support {
namespace {

constexpr std::array kVenues = {"NSDQ", "ARCA", "NYSE", "IEX", "EDGX", "BATS", "BYX", "MEMX", "DRCTEDGE"};
// Separate from the quote venues because the lists differ: NSDQ above but NASDAQ here, and FINRA
// appears only for trades.
constexpr std::array kTradeVenues = {"NASDAQ", "ARCA", "NYSE", "IEX", "EDGX", "BATS", "FINRA", "MEMX"};

struct Sector {
    const char* suffix;
    const char* industry;
    const char* category;
    const char* subcategory;
};
constexpr std::array kSectors = {
    Sector{"TECHNOLOGIES INC", "Technology", "Semiconductors", "Electronic Components-Semicon"},
    Sector{"SOFTWARE CORP", "Technology", "Software", "Enterprise Software"},
    Sector{"HOLDINGS INC", "Industrial", "Environmental Control", "Recycling"},
    Sector{"THERAPEUTICS INC", "Consumer, Non-cyclical", "Biotechnology", "Medical-Biomedical/Gene"},
    Sector{"ENERGY CORP", "Energy", "Oil&Gas", "Oil Comp-Explor&Prodtn"},
    Sector{"FINANCIAL GROUP", "Financial", "Banks", "Commer Banks-Eastern US"},
    Sector{"MEDIA INC", "Communications", "Internet", "Web Portals/ISP"},
    Sector{"BRANDS INC", "Consumer, Cyclical", "Retail", "Retail-Apparel/Shoe"},
};

// std::hash is only guaranteed to be stable within one run of a program, so tests should not
// hard-code prices derived from it.
std::size_t symbol_hash(std::string_view symbol) { return std::hash<std::string_view>{}(symbol); }

}  // namespace

DemoMarket::DemoMarket(std::string_view symbol, unsigned seed, int max_rows)
    : random_(static_cast<unsigned>(symbol_hash(symbol)) ^ seed) {
    // Zero or less means 10 rows, and 35 becomes 20. A maximum of 1 would halve to 0, so the
    // minimum is held at 1.
    max_rows_ = std::clamp(max_rows <= 0 ? 10 : max_rows, 1, 20);
    min_rows_ = std::clamp(max_rows_ / 2, 1, 10);
    // Between 2 and 300 dollars, by symbol.
    start_mid_ = 200 + static_cast<std::int64_t>(symbol_hash(symbol) % 29800);
}

int DemoMarket::uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

// One quote in ten is an odd lot of 1 to 99; the rest are round lots of 100 to 3000.
int DemoMarket::quote_size() { return uniform(0, 9) == 0 ? uniform(1, 99) : 100 * uniform(1, 30); }

std::string DemoMarket::venue() { return kVenues[static_cast<std::size_t>(uniform(0, kVenues.size() - 1))]; }

// Call once, on an empty book: rows are appended while positions count from 0. With max_rows 10
// the limits are 5 and 10, so each side opens with 7 rows.
std::vector<DemoMarket::Change> DemoMarket::opening_book() {
    std::vector<Change> changes;
    const int rows = (min_rows_ + max_rows_) / 2;
    for (int side : {1, 0}) {
        std::int64_t price = side == 1 ? start_mid_ - 1 : start_mid_ + 1;
        for (int p = 0; p < rows; ++p) {
            Row row{venue(), price, quote_size()};
            book(side).push_back(row);
            changes.push_back({p, 0, side, row});
            // Two times in three the next row is a tick worse; otherwise it shares this row's
            // price.
            if (uniform(0, 2) != 0) price += side == 1 ? -1 : 1;
        }
    }
    return changes;
}

DemoMarket::Change DemoMarket::insert(int side) {
    auto& rows = book(side);
    const int n = static_cast<int>(rows.size());
    const int p = uniform(0, n);
    const int away = side == 1 ? -1 : 1;  // direction of worse prices
    std::int64_t price;
    if (n == 0) {
        price = start_mid_ + away;
    } else if (p == 0) {
        // Improve by up to one tick without crossing the other side.
        price = rows[0].price_ticks - away * uniform(0, 1);
        const auto& other = book(1 - side);
        if (!other.empty()) {
            // With bids at 1000 and asks at 1001, an improved bid of 1001 is pulled back to 1000.
            price = side == 1 ? std::min(price, other[0].price_ticks - 1) : std::max(price, other[0].price_ticks + 1);
        }
    } else if (p == n) {
        price = rows[static_cast<std::size_t>(n - 1)].price_ticks + away * uniform(0, 1);
    } else {
        const auto a = rows[static_cast<std::size_t>(p - 1)].price_ticks;
        const auto b = rows[static_cast<std::size_t>(p)].price_ticks;
        // Any price between the two neighbours keeps the side sorted. Bids descend and asks
        // ascend, hence min and max.
        price = std::min(a, b) + uniform(0, static_cast<int>(std::max(a, b) - std::min(a, b)));
    }
    Row row{venue(), std::max<std::int64_t>(price, 1), quote_size()};
    rows.insert(rows.begin() + p, row);
    return {p, 0, side, row};
}

DemoMarket::Change DemoMarket::update(int side) {
    auto& rows = book(side);
    // Needs a non-empty side, which step() ensures because min_rows_ is at least 1. Price and
    // venue stay, so the order holds.
    const int p = uniform(0, static_cast<int>(rows.size()) - 1);
    auto& row = rows[static_cast<std::size_t>(p)];
    row.size = quote_size();
    return {p, 1, side, row};
}

DemoMarket::Change DemoMarket::remove(int side) {
    auto& rows = book(side);
    const int p = uniform(0, static_cast<int>(rows.size()) - 1);
    // Copied before the erase, so the change still carries the deleted row.
    Change change{p, 2, side, rows[static_cast<std::size_t>(p)]};
    rows.erase(rows.begin() + p);
    return change;
}

std::vector<DemoMarket::Change> DemoMarket::step() {
    std::vector<Change> changes;
    const int count = uniform(1, 4);
    for (int i = 0; i < count; ++i) {
        const int side = uniform(0, 1);
        const int n = static_cast<int>(book(side).size());
        const int roll = uniform(0, 9);
        // The size is read again for each change, as earlier ones may have altered it. On a full
        // side, rolls 0 and 1 fall through to a removal, or to an update if both limits are equal.
        if (n < min_rows_ || (roll < 2 && n < max_rows_)) {
            changes.push_back(insert(side));
        } else if (roll < 4 && n > min_rows_) {
            changes.push_back(remove(side));
        } else {
            changes.push_back(update(side));
        }
    }
    return changes;
}

DemoMarket::Print DemoMarket::trade() {
    Print print;
    const int side = uniform(0, 1);
    const auto& rows = book(side);
    print.price_ticks = rows.empty() ? start_mid_ : rows[0].price_ticks;
    // One draw decides both size and condition, so the two agree.
    const bool odd_lot = uniform(0, 5) == 0;
    print.size = odd_lot ? uniform(1, 99) : 100 * uniform(1, 10);
    print.exchange = kTradeVenues[static_cast<std::size_t>(uniform(0, kTradeVenues.size() - 1))];
    print.special_conditions = odd_lot ? "   I" : "";
    return print;
}

gateway::Company DemoMarket::company(std::string_view symbol) {
    const auto& sector = kSectors[symbol_hash(symbol) % kSectors.size()];
    std::string upper(symbol);
    // toupper() is undefined for negative values, which a plain char can hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    gateway::Company company;
    company.symbol = std::string(symbol);
    company.long_name = fmt::format("{} {}", upper, sector.suffix);
    company.industry = sector.industry;
    company.category = sector.category;
    company.subcategory = sector.subcategory;
    return company;
}

std::string DemoMarket::price_text(std::int64_t ticks) {
    // The sign is written separately because -5 / 100 is 0 and would lose it: -5 gives "-0.05".
    return fmt::format("{}{}.{:02}", ticks < 0 ? "-" : "", std::abs(ticks) / 100, std::abs(ticks) % 100);
}

}  // namespace test_support
