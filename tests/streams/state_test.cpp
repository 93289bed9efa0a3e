/*
 * Checks that a fresh AppState carries over the parsed options and otherwise starts empty: not
 * connected, no symbol, an empty book, no shutdown sender or tasks, and a free run lock. Each case
 * builds its own state on one thread, so try_lock is enough and a lock found taken is a failure.
 */
#include "state.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orlith_gui {
namespace {

using orlith::args::Args;

// Reads a field without waiting: nothing else holds these locks here.
template <class T>
T peek(platform::async::AsyncMutex<T>& field) {
    // The double dereference goes through the optional and then the guard, and the value is copied
    // out before the lock is released. A lock already held fails the expectation and yields T{},
    // so the test goes on.
    auto guard = field.try_lock();
    EXPECT_TRUE(guard.has_value());
    return guard ? **guard : T{};
}

struct StartCase {
    const char* name;
    Args args;
};

TEST(AppState, StartsFromTheOptionsAsParsed) {
    const StartCase cases[] = {
        {"defaults with a start-up symbol", {" abat ", "127.0.0.1", 30401, 1100, 10, 7}},
        {"depth 0, no symbol", {std::nullopt, "gw", 4002, -1, 10, 0}},
        {"rows below depth, negative rows", {"MSFT", "gw", 0, 0, -5, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state(c.args);
        EXPECT_EQ(state.args, c.args);
        EXPECT_EQ(peek(state.depth), c.args.depth);
        EXPECT_EQ(peek(state.ibkr_rows), c.args.ibkr_rows);
        // The symbol is stored by the first run start, not taken from the command line.
        EXPECT_EQ(peek(state.symbol), std::nullopt);
        EXPECT_FALSE(peek(state.connected));
        EXPECT_EQ(peek(state.company_info), std::nullopt);
        {
            auto book = state.order_book.try_lock();
            ASSERT_TRUE(book);
            EXPECT_EQ((*book)->symbol, "");
            EXPECT_TRUE((*book)->bids.empty());
            EXPECT_TRUE((*book)->asks.empty());
            EXPECT_EQ((*book)->update_count, 0u);
        }
        EXPECT_FALSE(state.shutdown_tx.try_lock().value()->has_value());
        EXPECT_FALSE(state.depth_task.try_lock().value()->has_value());
        EXPECT_FALSE(state.trade_task.try_lock().value()->has_value());
        EXPECT_TRUE(state.run_lock.try_lock().has_value());
    }
}

}  // namespace
}  // namespace orlith_gui
