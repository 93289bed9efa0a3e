/*
 * Drives a bounded queue from both ends to check ordering, capacity, closing and what an aborted
 * wait leaves behind. Spawned coroutines play one side while the test thread works the other
 * through block_on or try_recv, and end_of tells how a task finished. An end is closed by moving
 * it into a local that dies at once, which fixes the moment the last sender or the receiver goes.
 * The reached flags show only that a task has come as far as its wait, not that it is suspended,
 * so the expectations hold for either timing.
 */
#include "platform/async/queue.hpp"

#include "platform/async/block_on.hpp"
#include "platform/async/task.hpp"
#include "support.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace platform::async;
using async_test::end_of;
using async_test::eventually;

// Each producer counts seq from 0 on its own, because order is checked per producer and not
// between them.
struct Numbered {
    int producer;
    std::int64_t seq;
};

TEST(Queue, TwoProducersOneConsumerLoseAndReorderNothing) {
    constexpr std::int64_t per_producer = 500'000;
    // A million messages pass through 1000 slots, so the producers depend on the consumer making
    // room.
    auto [tx, rx] = bounded_queue<Numbered>(1000);
    std::vector<TaskHandle> producers;
    for (int p = 0; p < 2; ++p)
        producers.push_back(spawn([p, out = tx]() mutable -> Task<void> {
            for (std::int64_t i = 0; i < per_producer; ++i)
                if (!co_await out.send(Numbered{p, i}))
                    throw std::runtime_error("send failed");
        }));
    { auto drop = std::move(tx); }  // only the producers' copies are left

    std::int64_t next[2] = {0, 0};
    std::int64_t out_of_order = 0;
    block_on([&]() -> Task<void> {
        // The loop ends only when every sender is gone; a copy of tx still held by the test would
        // keep it waiting forever.
        while (auto message = co_await rx.recv()) {
            if (message->seq != next[message->producer])
                ++out_of_order;
            // Resynchronises after a gap: if 5 is expected and 6 arrives, that counts once and 7
            // is expected next. Messages lost at the very end show up in the final next values
            // instead.
            next[message->producer] = message->seq + 1;
        }
    });
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(next[0], per_producer);
    EXPECT_EQ(next[1], per_producer);
    for (const auto& producer : producers)
        EXPECT_EQ(end_of(producer), TaskEnd::completed);
}

TEST(Queue, ReceiverGetsEveryQueuedMessageThenClosedOnceTheLastSenderIsGone) {
    auto [tx, rx] = bounded_queue<std::string>(4);
    auto copy = tx;
    // Three messages fit in the four slots, so block_on returns although nobody is receiving yet.
    block_on([&]() -> Task<void> {
        co_await tx.send("a");
        co_await copy.send("b");
        co_await tx.send("c");
    });
    { auto drop = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), std::string("a"));
    // One sending end is left: an empty queue is only empty.
    EXPECT_EQ(rx.try_recv(), std::string("b"));
    EXPECT_EQ(rx.try_recv(), std::string("c"));
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::empty));
    { auto drop = std::move(copy); }
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::closed));
    // Asked twice because the closed state must last, not be reported once.
    EXPECT_EQ(block_on([&] { return rx.recv(); }), std::nullopt);
    EXPECT_EQ(block_on([&] { return rx.recv(); }), std::nullopt);
}

TEST(Queue, ClosingWakesAWaitingReceiverAfterItHasDrained) {
    auto [tx, rx] = bounded_queue<int>(4);
    std::vector<int> got;
    std::atomic<bool> reached{false};
    auto consumer = spawn([&, in = std::move(rx)]() mutable -> Task<void> {
        reached = true;
        while (auto message = co_await in.recv())
            got.push_back(*message);
    });
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    block_on([&]() -> Task<void> {
        co_await tx.send(1);
        co_await tx.send(2);
    });
    { auto drop = std::move(tx); }
    EXPECT_EQ(end_of(consumer), TaskEnd::completed);
    // got is a plain vector filled by the task, so it is read only after end_of has seen the task
    // finish.
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Queue, SendFailsOnceTheReceiverIsGoneAlsoWhileWaiting) {
    auto [tx, rx] = bounded_queue<int>(2);
    std::atomic<bool> reached{false};
    std::optional<bool> waiting_send;
    auto sender = spawn([&, out = tx]() mutable -> Task<void> {
        co_await out.send(1);
        co_await out.send(2);
        // Set once both slots are taken; nothing drains them, so the third send can end only
        // through the loss of the receiver.
        reached = true;
        waiting_send = co_await out.send(3);  // the queue is full: it waits
    });
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    EXPECT_TRUE(tx.receiver_alive());
    { auto drop = std::move(rx); }
    EXPECT_EQ(end_of(sender), TaskEnd::completed);
    // The optional tells a send that returned false from one that never returned.
    EXPECT_EQ(waiting_send, std::optional<bool>(false));
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(block_on([&] { return tx.send(4); }));
}

// A sender that waits for something else learns that the receiver went, at once if it already
// has; an aborted wait just ends.
TEST(Queue, ASenderCanWaitForTheReceiverToGo) {
    auto [tx, rx] = bounded_queue<int>(2);
    std::atomic<bool> reached{false};
    std::atomic<bool> noticed{false};
    auto watcher = spawn([&, out = tx]() mutable -> Task<void> {
        reached = true;
        co_await out.async_wait_receiver_gone(boost::asio::use_awaitable);
        noticed = true;
    });
    auto aborted = spawn([out = tx]() mutable -> Task<void> {
        co_await out.async_wait_receiver_gone(boost::asio::use_awaitable);
    });
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    aborted.abort();
    EXPECT_EQ(end_of(aborted), TaskEnd::aborted);
    // Aborting one waiting sender must not wake another.
    EXPECT_FALSE(watcher.finished());
    EXPECT_TRUE(block_on([&] { return tx.send(1); }));  // a send is no reason to wake it
    EXPECT_FALSE(noticed.load());
    { auto drop = std::move(rx); }
    EXPECT_EQ(end_of(watcher), TaskEnd::completed);
    EXPECT_TRUE(noticed.load());
    block_on([&]() -> Task<void> {
        co_await tx.async_wait_receiver_gone(boost::asio::use_awaitable);
    });
}

TEST(Queue, AbortedSendQueuesNothingAndTheQueueGoesOn) {
    auto [tx, rx] = bounded_queue<int>(1);
    std::atomic<bool> reached{false};
    auto sender = spawn([&, out = tx]() mutable -> Task<void> {
        co_await out.send(1);
        reached = true;
        // If this value were queued after all, it would come out ahead of the 2 sent below.
        co_await out.send(-1);
    });
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    sender.abort();
    EXPECT_EQ(end_of(sender), TaskEnd::aborted);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_TRUE(block_on([&] { return tx.send(2); }));
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError::empty));
}

// A message arriving just as the waiting receiver is aborted either reaches that task (which then
// ends normally) or stays queued: it is never taken by an aborted receive.
TEST(Queue, AbortedReceiveTakesNothing) {
    // Repeated because the winner of the race varies from round to round.
    for (int round = 0; round < 200; ++round) {
        auto [tx, rx] = bounded_queue<int>(1);
        std::atomic<bool> reached{false};
        std::optional<int> got;
        auto receiver = spawn([&]() -> Task<void> {
            reached = true;
            got = co_await rx.recv();
        });
        ASSERT_TRUE(eventually([&] { return reached.load(); }));
        auto sender = spawn([&]() -> Task<void> { co_await tx.send(round); });
        receiver.abort();
        const auto end = end_of(receiver);
        // The sender must have finished before the queue is inspected, or an empty result could
        // just mean the message had not arrived yet.
        ASSERT_EQ(end_of(sender), TaskEnd::completed);
        if (end == TaskEnd::aborted) {
            EXPECT_EQ(rx.try_recv(), round);
        } else {
            EXPECT_EQ(end, TaskEnd::completed);
            EXPECT_EQ(got, round);
        }
    }
}

TEST(Queue, RefusesCapacityZero) {
    EXPECT_THROW(bounded_queue<int>(0), std::invalid_argument);
}

}  // namespace
