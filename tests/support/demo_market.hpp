#pragma once
// A plausible made-up market for one symbol: a SMART depth book that random-walks around a
// mid price with quotes from several exchanges, and trades near the inside. Deterministic
// for a given symbol and seed.
#include "gateway_messages.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class DemoMarket {
public:
    struct Row {
        std::string market_maker;
        std::int64_t price_ticks = 0;  // cents
        int size = 0;
    };
    // One depth message: what changed at which position (side 1 bid, 0 ask).
    struct Change {
        int position = 0;
        int operation = 0;  // 0 insert, 1 update, 2 delete
        int side = 0;
        Row row;
    };
    struct Print {
        std::int64_t price_ticks = 0;
        int size = 0;
        std::string exchange;
        std::string special_conditions;
    };

    // `max_rows` is the number of rows asked for; each side keeps between half of it (at
    // most 10) and all of it (at most 20).
    DemoMarket(std::string_view symbol, unsigned seed, int max_rows);

    // Inserts that build the first book, best rows first.
    std::vector<Change> opening_book();
    // One to four changes.
    std::vector<Change> step();
    Print trade();

    const std::vector<Row>& bids() const { return bids_; }
    const std::vector<Row>& asks() const { return asks_; }

    // A made-up company for any symbol.
    static gateway::Company company(std::string_view symbol);
    static std::string price_text(std::int64_t ticks);

private:
    Change insert(int side);
    Change update(int side);
    Change remove(int side);
    std::vector<Row>& book(int side) { return side == 1 ? bids_ : asks_; }
    int uniform(int lo, int hi);  // inclusive
    int quote_size();
    std::string venue();

    std::mt19937 random_;
    std::vector<Row> bids_;  // best (highest) first
    std::vector<Row> asks_;  // best (lowest) first
    std::int64_t start_mid_ = 0;
    int min_rows_ = 1;
    int max_rows_ = 1;
};

}  // namespace test_support
