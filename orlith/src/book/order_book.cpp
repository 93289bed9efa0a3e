#include "orlith/book/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <time.h>

namespace orlith::book {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A level while the side is being grouped: its rows are collected only if it is kept.
struct Group {
    double price;
    std::uint64_t total;  // unsigned, so that the sum wraps instead of overflowing
    std::uint32_t rows;
    std::uint32_t slot;  // index in the result, kNone when cut by the depth limit
};

template <class Better>
std::optional<double> best_price(const BookSide& side, Better better) {
    std::optional<double> best;
    for (const auto& [position, entry] : side) {
        if (std::isnan(entry.price)) continue;
        if (!best || better(entry.price, *best)) best = entry.price;
    }
    return best;
}

// Indices of the groups that make the result, in result order. The NaN group (if any) is
// left out of the price order and joins at the end.
std::vector<std::uint32_t> kept_groups(const std::vector<Group>& groups, std::uint32_t nan_group,
                                       std::size_t max_levels, bool descending) {
    std::vector<std::uint32_t> order;
    order.reserve(groups.size());
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        if (g != nan_group) order.push_back(g);
    }
    // Distinct groups never share a price (equal prices give equal keys), so a partial sort
    // gives the same levels as a stable sort followed by the cut.
    const auto by_price = [&](std::uint32_t a, std::uint32_t b) {
        return descending ? groups[a].price > groups[b].price : groups[a].price < groups[b].price;
    };
    const std::size_t kept = std::min(max_levels, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), by_price);
    order.resize(kept);
    if (nan_group != kNone && order.size() < max_levels) order.push_back(nan_group);
    return order;
}

}  // namespace

CoarseClock::time_point CoarseClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

OrderBook::OrderBook(std::string book_symbol) : symbol(std::move(book_symbol)), last_update(Clock::now()) {}

std::optional<double> OrderBook::best_bid() const {
    return best_price(bids, [](double a, double b) { return a > b; });
}

std::optional<double> OrderBook::best_ask() const {
    return best_price(asks, [](double a, double b) { return a < b; });
}

void apply_depth_update(OrderBook& book, DepthUpdate update) {
    BookSide& side = update.side == Side::Bid ? book.bids : book.asks;
    if (update.operation != DepthOperation::Delete && update.size != 0) {
        BookEntry& entry = side[update.position];
        entry.market_maker = std::move(update.market_maker);
        entry.price = update.price;
        entry.size = update.size;
    } else {
        side.erase(update.position);
    }
    book.last_update = OrderBook::Clock::now();
    ++book.update_count;
}

std::int64_t level_key(double price) {
    const double rounded = std::round(price * 10000.0);  // halves away from zero
    if (std::isnan(rounded)) return 0;
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::vector<AggregatedLevel> aggregate_side(const BookSide& side, std::size_t max_levels, bool descending) {
    if (max_levels == 0 || side.empty()) return {};

    // Group every row by its level key, remembering each row's group in the order met.
    std::vector<Group> groups;
    std::vector<std::pair<const BookEntry*, std::uint32_t>> rows;
    rows.reserve(side.size());
    boost::unordered_flat_map<std::int64_t, std::uint32_t> by_key;
    by_key.reserve(side.size());
    std::uint32_t nan_group = kNone;
    for (const auto& [position, entry] : side) {
        const auto next = static_cast<std::uint32_t>(groups.size());
        std::uint32_t g;
        if (std::isnan(entry.price)) {
            if (nan_group == kNone) nan_group = next;
            g = nan_group;
        } else {
            g = by_key.try_emplace(level_key(entry.price), next).first->second;
        }
        if (g == next) groups.push_back({entry.price, 0, 0, kNone});
        groups[g].total += static_cast<std::uint64_t>(entry.size);
        ++groups[g].rows;
        rows.emplace_back(&entry, g);
    }

    // Only the kept levels get their exchanges copied.
    const auto order = kept_groups(groups, nan_group, max_levels, descending);
    std::vector<AggregatedLevel> levels(order.size());
    for (std::uint32_t slot = 0; slot < order.size(); ++slot) {
        Group& group = groups[order[slot]];
        group.slot = slot;
        levels[slot].price = group.price;
        levels[slot].total_size = static_cast<std::int64_t>(group.total);
        levels[slot].exchanges.reserve(group.rows);
    }
    for (const auto& [entry, g] : rows) {
        const std::uint32_t slot = groups[g].slot;
        if (slot != kNone) levels[slot].exchanges.emplace_back(entry->market_maker, entry->size);
    }
    for (auto& level : levels) {
        std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                         [](const ExchangeSize& a, const ExchangeSize& b) { return a.second > b.second; });
    }
    return levels;
}

}  // namespace orlith::book
