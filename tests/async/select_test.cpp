/*
 * Checks select over a watch, a bounded queue and an optional interval: which source wins when
 * several are ready, what wakes a waiting call, and whether messages survive contention and
 * aborts. The small cases turn each result into a word through describe and compare words, with
 * ticks driven by a manual clock; the contention test uses a real 1 ms interval. Senders are moved
 * into a short-lived local or a task, so that their destruction ends the source.
 */
#include "platform/async/select.hpp"

#include "platform/async/block_on.hpp"
#include "platform/async/task.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace platform::async;
using namespace std::chrono_literals;
using async_test::end_of;
using async_test::eventually;
using async_test::ManualClock;
using async_test::ManualInterval;

// A result as a short word, for comparing sequences.
template <class Variant>
std::string describe(const Variant& result) {
    // std::visit compiles only if some overload accepts each alternative, so a new kind of result
    // needs a word here.
    struct {
        std::string operator()(WatchChanged) const { return "changed"; }
        std::string operator()(WatchClosed) const { return "watch closed"; }
        std::string operator()(const Message<int>& m) const { return std::to_string(m.value); }
        std::string operator()(QueueClosed) const { return "queue closed"; }
        std::string operator()(Tick) const { return "tick"; }
    } name;
    return std::visit(name, result);
}

// Posting to the coroutine's own executor never resumes inline, so work already queued there gets
// a chance to run first.
Task<void> reschedule() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(Select, TakesTheFirstReadySourceInFixedOrder) {
    auto [wtx, wrx] = watch(false);
    auto [tx, rx] = bounded_queue<int>(8);
    ManualInterval interval(100ms);  // its first tick is due at once
    std::vector<std::string> seen;
    auto next = [&] {
        seen.push_back(describe(block_on([&] { return select(wrx, rx, interval); })));
    };
    // Three messages fit the capacity of 8, so the sends finish although nobody is receiving yet.
    block_on([&]() -> Task<void> {
        for (int i = 1; i <= 3; ++i)
            co_await tx.send(i);
    });
    // The value stays false: sending counts as a change even when nothing differs.
    wtx.send(false);
    // All three sources are ready here. The watch goes first, then the three messages, and the
    // tick only once the queue is empty.
    for (int i = 0; i < 5; ++i)
        next();
    { auto drop = std::move(tx); }
    // The end of the queue is reported again on each call, not just once.
    next();
    next();
    { auto drop = std::move(wtx); }
    // Both sources have now ended, and the watch still outranks the queue.
    next();
    next();
    EXPECT_EQ(seen, (std::vector<std::string>{"changed", "1", "2", "3", "tick", "queue closed",
                                              "queue closed", "watch closed", "watch closed"}));
}

TEST(Select, WithoutTimerPutsTheWatchBeforeTheQueue) {
    auto [wtx, wrx] = watch(0);
    auto [tx, rx] = bounded_queue<int>(8);
    block_on([&] { return tx.send(1); });
    // Sent after the message on purpose: the order of arrival must not decide which result comes
    // first.
    wtx.send(1);
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i)
        seen.push_back(describe(block_on([&] { return select(wrx, rx); })));
    EXPECT_EQ(seen, (std::vector<std::string>{"changed", "1"}));
}

// Keeps both ends of each source alive, so that a trigger can end one of them while the others
// stay open and quiet.
struct Sources {
    WatchSender<bool> wtx;
    WatchReceiver<bool> wrx;
    Sender<int> tx;
    Receiver<int> rx;
    ManualInterval interval;

    static Sources make() {
        auto [wtx, wrx] = watch(false);
        auto [tx, rx] = bounded_queue<int>(4);
        return Sources{std::move(wtx), std::move(wrx), std::move(tx), std::move(rx),
                       ManualInterval(100ms)};
    }
};

struct WakeCase {
    const char* name;
    std::function<void(Sources&)> trigger;
    const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WakeCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectWakes : public ::testing::TestWithParam<WakeCase> {};

// A select waiting with nothing ready wakes for whichever source becomes ready.
TEST_P(SelectWakes, ForEachSource) {
    auto sources = Sources::make();
    ASSERT_TRUE(sources.interval.try_tick());  // spend the tick that is due at once
    // Set by the task and polled from the test thread, hence atomic.
    std::atomic<bool> reached{false};
    std::string result;
    auto task = spawn([&]() -> Task<void> {
        reached = true;
        result = describe(co_await select(sources.wrx, sources.rx, sources.interval));
    });
    // The flag is raised just before select is entered, so the trigger may land shortly before the
    // wait or during it; the expected word is the same either way.
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    GetParam().trigger(sources);
    EXPECT_EQ(end_of(task), TaskEnd::completed);
    EXPECT_EQ(result, GetParam().expected);
}

// The last argument puts each name into the test's name, so names must be unique and free of
// spaces. The deadline case works without a wake-up call because ManualWaitTraits makes the timer
// look at the clock again within a millisecond.
INSTANTIATE_TEST_SUITE_P(
    Sources, SelectWakes,
    ::testing::Values(
        WakeCase{"watch_send", [](Sources& s) { s.wtx.send(true); }, "changed"},
        WakeCase{"watch_end", [](Sources& s) { auto drop = std::move(s.wtx); }, "watch closed"},
        WakeCase{"message", [](Sources& s) { block_on([&] { return s.tx.send(4); }); }, "4"},
        WakeCase{"queue_end", [](Sources& s) { auto drop = std::move(s.tx); }, "queue closed"},
        WakeCase{"deadline", [](Sources&) { ManualClock::advance(100ms); }, "tick"}),
    [](const auto& c) { return std::string(c.param.name); });

// A stream consumer against a producer, a task publishing changes and a 1 ms tick: every message
// arrives once and in order.
TEST(Select, LosesNoMessageAgainstCompetingTicksAndChanges) {
    constexpr std::int64_t messages = 200'000;
    auto [wtx, wrx] = watch(false);
    auto [tx, rx] = bounded_queue<std::int64_t>(1000);
    std::atomic<bool> consumer_done{false};
    // The task owns the only sender, so the queue closes once the producer is gone, and that is
    // what ends the consumer's loop.
    auto producer = spawn([out = std::move(tx)]() mutable -> Task<void> {
        for (std::int64_t i = 0; i < messages; ++i) {
            co_await out.send(i);
            if (i % 512 == 0)
                co_await reschedule();  // let the consumer run dry now and then
        }
    });
    // Holds the watch's sender until consumer_done is set, which keeps the watch open for as long
    // as the consumer selects.
    auto changer = spawn([&, sender = std::move(wtx)]() mutable -> Task<void> {
        while (!consumer_done) {
            sender.send(false);
            co_await reschedule();
        }
    });
    std::int64_t next = 0;
    std::int64_t out_of_order = 0;
    std::int64_t ticks = 0;
    std::int64_t changes = 0;
    block_on([&]() -> Task<void> {
        Interval interval(co_await asio::this_coro::executor, 1ms);
        for (;;) {
            auto result = co_await select(wrx, rx, interval);
            if (auto* message = std::get_if<Message<std::int64_t>>(&result)) {
                // If 5 were lost, 6 would arrive while next is 5: one error is counted and next
                // becomes 7, so a single gap is not counted again for later messages.
                if (message->value != next)
                    ++out_of_order;
                next = message->value + 1;
            } else if (std::holds_alternative<Tick>(result)) {
                ++ticks;
            } else if (std::holds_alternative<WatchChanged>(result)) {
                ++changes;
                if (wrx.borrow())
                    co_return;
            } else {
                co_return;  // the queue has closed (the watch cannot close while the consumer runs)
            }
        }
    });
    // Must come before waiting for the changer, whose loop ends only on this flag.
    consumer_done = true;
    EXPECT_EQ(end_of(producer), TaskEnd::completed);
    EXPECT_EQ(end_of(changer), TaskEnd::completed);
    EXPECT_EQ(out_of_order, 0);
    // Catches messages lost at the very end, which leave no gap behind them: the last value is
    // 199999, so next must be 200000.
    EXPECT_EQ(next, messages);
    // Without at least one tick and one change, the messages would have had no competition.
    EXPECT_GT(ticks, 0);
    EXPECT_GT(changes, 0);
}

// Consumers are aborted over and over while they wait in select; the next one picks up where
// the last left off, so every message is taken exactly once.
TEST(Select, AbortedSelectTakesNothing) {
    constexpr int messages = 20'000;
    auto [wtx, wrx] = watch(false);
    auto [tx, rx] = bounded_queue<int>(16);
    auto producer = spawn([out = std::move(tx)]() mutable -> Task<void> {
        for (int i = 0; i < messages; ++i) {
            co_await out.send(i);
            co_await reschedule();
        }
    });
    // Shared by successive consumers without a lock: the loop below goes on to spawn another only
    // after end_of has reported the previous one's end.
    std::vector<int> got;
    bool closed = false;
    // Taken so far; read while a consumer runs. Each consumer is aborted once it has taken
    // something, however slow the machine, so that aborts land throughout the stream.
    std::atomic<std::size_t> taken{0};
    auto consume = [&]() -> Task<void> {
        ManualInterval interval(co_await asio::this_coro::executor, 1h);
        while (!closed) {
            auto result = co_await select(wrx, rx, interval);
            // Nothing suspends between select returning a message and its being stored, so a
            // message handed over is also recorded.
            if (auto* message = std::get_if<Message<int>>(&result)) {
                got.push_back(message->value);
                taken.fetch_add(1, std::memory_order_relaxed);
            }
            if (std::holds_alternative<QueueClosed>(result))
                closed = true;
        }
    };
    int aborted = 0;
    while (!closed) {
        const auto before = taken.load(std::memory_order_relaxed);
        auto consumer = spawn(consume);
        // Also stops when the consumer finishes by itself, since one that meets only the closed
        // queue never raises the count.
        while (taken.load(std::memory_order_relaxed) == before && !consumer.finished())
            std::this_thread::yield();
        consumer.abort();
        const auto end = end_of(consumer);
        // The abort may come after the consumer has already completed, so both ends are valid; a
        // timeout is not.
        ASSERT_TRUE(end == TaskEnd::aborted || end == TaskEnd::completed);
        if (end == TaskEnd::aborted)
            ++aborted;
    }
    EXPECT_EQ(end_of(producer), TaskEnd::completed);
    // Guards against a run in which hardly any consumer was really interrupted.
    EXPECT_GT(aborted, 10);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(messages));
    // With the size already checked, equality at each index rules out losses, duplicates and
    // reordering.
    for (int i = 0; i < messages; ++i)
        ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

}  // namespace
