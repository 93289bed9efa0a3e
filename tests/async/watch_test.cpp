#include "platform/async/watch.hpp"

#include "platform/async/block_on.hpp"
#include "platform/async/task.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace platform::async;
using async_test::end_of;
using async_test::eventually;

TEST(Watch, ChangedReportsUnseenValuesThenTheSendersEnd) {
    auto [tx, rx] = watch(0);
    auto late = tx.subscribe();
    EXPECT_EQ(rx.poll(), std::nullopt);  // the initial value counts as seen
    tx.send(5);
    EXPECT_TRUE(block_on([&] { return rx.changed(); }));
    EXPECT_EQ(rx.borrow(), 5);
    EXPECT_EQ(rx.poll(), std::nullopt);
    tx.send(6);
    tx.send(7);  // values in between are not queued: only the latest counts
    auto copy = rx;
    EXPECT_EQ(copy.borrow(), 7);
    EXPECT_EQ(copy.poll(), std::nullopt);
    EXPECT_EQ(rx.poll(), std::optional<bool>(true));  // the copy looking does not mark the original
    EXPECT_EQ(rx.borrow(), 7);
    tx.send(8);
    { auto drop = std::move(tx); }
    EXPECT_TRUE(
        block_on([&] { return rx.changed(); }));  // the last value before the end is still seen
    EXPECT_EQ(rx.borrow(), 8);
    EXPECT_FALSE(block_on([&] { return rx.changed(); }));
    EXPECT_FALSE(block_on([&] { return rx.changed(); }));
    EXPECT_EQ(late.borrow(), 8);
    EXPECT_FALSE(block_on([&] { return late.changed(); }));
}

// Every receiver waiting for a change is woken, by a send and by the sender's end.
TEST(Watch, WakesEveryWaitingReceiver) {
    for (const bool drop_sender : {false, true}) {
        auto [tx, rx] = watch(0);
        constexpr int receivers = 3;
        std::array<std::atomic<int>, receivers> seen{-1, -1, -1};
        std::atomic<int> reached{0};
        std::vector<TaskHandle> tasks;
        for (auto& slot : seen)
            tasks.push_back(spawn([&slot, &reached, in = rx]() mutable -> Task<void> {
                ++reached;
                slot = co_await in.changed() ? in.borrow() : -2;
            }));
        ASSERT_TRUE(eventually([&] { return reached == receivers; }));
        if (drop_sender) {
            auto drop = std::move(tx);
        } else {
            tx.send(9);
        }
        for (const auto& task : tasks)
            EXPECT_EQ(end_of(task), TaskEnd::completed);
        for (const auto& slot : seen)
            EXPECT_EQ(slot, drop_sender ? -2 : 9);
    }
}

}  // namespace
