#pragma once
// The Level II book of one stock: the broker's depth rows of each side keyed by row position,
// the apply rule for one depth message, and the grouping of one side into price levels.
//
// A book is a plain value with no lock of its own: whoever shares it guards it.
//
// Prices that are not numbers. A NaN price has no order, so it cannot take part in a price
// sort or a best-price scan. Such a row is still stored as received, and:
// - `aggregate_side` puts every NaN row of the side into one level of its own, whatever the
//   NaN's sign or payload, whose `price` is NaN; that level comes after every numeric level
//   on both sides, so a depth limit cuts it first and the numeric levels keep their order;
// - `best_bid` / `best_ask` ignore NaN rows; a side holding only NaN rows has no best price.
// Infinite prices are ordinary prices: they sort at the ends and their level keys saturate.
#include "orlith/book/depth_update.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlith::book {

struct BookEntry {
    std::string market_maker;  // market maker or exchange code; may be empty
    double price = 0.0;        // exactly as received
    std::int64_t size = 0;     // as received; never 0 in a book, may be negative

    bool operator==(const BookEntry&) const = default;
};

// One side of the book: broker row position to row. Iteration order is unspecified, and
// inserting or erasing may move other rows (an open-addressing table, for apply speed).
using BookSide = boost::unordered_flat_map<std::int32_t, BookEntry>;

// One market maker's share of a level: its code and the row's size.
using ExchangeSize = std::pair<std::string, std::int64_t>;

struct AggregatedLevel {
    double price = 0.0;           // price of the first row met at this level
    std::int64_t total_size = 0;  // sum of the level's row sizes, wrapping on overflow
    std::vector<ExchangeSize> exchanges;  // one pair per row, largest size first

    bool operator==(const AggregatedLevel&) const = default;
};

// The monotonic clock at tick resolution. `last_update` is only ever written, and the fine
// clock would cost more than the rest of an apply together.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

struct OrderBook {
    using Clock = CoarseClock;

    // A book with no rows, created now.
    explicit OrderBook(std::string book_symbol = {});

    // Highest bid price, or none when no bid has a numeric price.
    std::optional<double> best_bid() const;
    // Lowest ask price, or none when no ask has a numeric price.
    std::optional<double> best_ask() const;

    std::string symbol;
    Clock::time_point last_update;  // creation, then the last applied message
    BookSide bids;
    BookSide asks;
    std::uint64_t update_count = 0;  // messages applied since creation
};

// Applies one depth message. Insert and update store the row at its position (replacing
// any row there) unless the size is 0; a delete, or a size of 0, removes the position. Every
// message counts, also one that changes nothing.
void apply_depth_update(OrderBook& book, DepthUpdate update);

// Groups one side into price levels of 0.0001 and returns the first `max_levels` of them,
// highest price first when `descending`, lowest first otherwise. Every row is visited.
std::vector<AggregatedLevel> aggregate_side(const BookSide& side, std::size_t max_levels, bool descending);

// The level key of a price: price x 10000 rounded half away from zero, saturated to the
// signed 64-bit range. NaN gives 0 (aggregate_side keeps NaN rows apart and never asks).
std::int64_t level_key(double price);

}  // namespace orlith::book
