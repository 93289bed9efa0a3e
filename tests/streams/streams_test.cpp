/*
 * Drives the depth and trade stream tasks through real queues, a shutdown channel and shared
 * state, and checks what they emit, what they log and how they end. The fixture owns the sending
 * ends and moves each receiving end into its task, so a test acts by sending a message, stepping
 * the clock, holding a lock or dropping a sender. The depth tick runs on the step clock except in
 * one test. Tests wait for an emitted event or an awaited deadline before the next step, since the
 * tasks run concurrently with the test thread.
 */
#include "streams.hpp"

#include "eventually.hpp"
#include "recording_app.hpp"
#include "recording_sink.hpp"
#include "step_clock.hpp"

#include "platform/async/block_on.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orlith_gui {
namespace {

namespace pa = platform::async;
using namespace std::chrono_literals;
using orlith::book::DepthOperation;
using orlith::book::DepthUpdate;
using orlith::book::Side;
using orlith::book::TradeUpdate;
using streams_test::StepClock;
using streams_test::StepWaitTraits;
using test_support::LogLine;

constexpr std::uint16_t kPort = 4002;

// Builds an insert on the bid side. The book's update_count rises by one for each message applied,
// so the count in a snapshot tells which messages it already contains.
DepthUpdate bid(double price, std::int64_t size, std::int32_t position,
                std::string maker = "NSDQ") {
    return {std::move(maker), price, size, position, Side::Bid, DepthOperation::Insert};
}

DepthUpdate ask(double price, std::int64_t size, std::int32_t position,
                std::string maker = "NSDQ") {
    return {std::move(maker), price, size, position, Side::Ask, DepthOperation::Insert};
}

using test_support::eventually;

// Builds the expected form of a log line at info level from the orlith_gui logger, for comparison
// with what the recording sink kept.
LogLine info(std::string message) {
    return {spdlog::level::info, "orlith_gui", std::move(message)};
}

// Holds both ends of every channel plus the recording app, state and log sink. Each receiver is
// moved into its task, so a test can start each task only once, while both tasks get their own
// copy of the shutdown receiver.
class StreamTasks : public ::testing::Test {
  protected:
    StreamTasks() {
        // The step clock is static and keeps its value between tests. Say a test started at S,
        // stepped 100 ms and left its timer waiting for S+200 ms: the next test starts at S+100
        // ms, so its at(100ms) is that same S+200 ms, and waits_for would succeed before the new
        // task had served anything.
        StepClock::forget_awaited();  // the tasks of earlier tests have ended
        platform::log::add_sink(log_);
    }

    ~StreamTasks() override {
        // A failed test may leave a task running; nothing of it may reach the next test.
        for (auto* task : {&depth_task_, &trade_task_}) {
            if (!*task)
                continue;
            (*task)->abort();
            // Abort only asks the task to stop; joining waits until it really has. This must come
            // before the sink is removed and before the members are destroyed.
            pa::block_on([&] { return (*task)->join(); });
        }
        platform::log::remove_sink(log_);
    }

    // The receiver is moved into the task, which makes the task its only owner. That is why
    // receiver_alive() on the sender tells whether the task has let go of the queue.
    void start_depth_task() {
        depth_task_ =
            pa::spawn([app = platform::webhost::App(app_), state = state_,
                       rx = std::move(depth_.second), shutdown = shutdown_.second]() mutable {
                return depth_stream_task<StepClock, StepWaitTraits>(app, state, std::move(rx),
                                                                    shutdown);
            });
    }

    void start_trade_task() {
        trade_task_ = pa::spawn([app = platform::webhost::App(app_), rx = std::move(trade_.second),
                                 shutdown = shutdown_.second]() mutable {
            return trade_stream_task(app, std::move(rx), shutdown);
        });
    }

    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
    // test that called it.
    void send(DepthUpdate update) {
        ASSERT_TRUE(pa::block_on([&] { return depth_.first.send(std::move(update)); }));
    }

    void send(TradeUpdate trade) {
        ASSERT_TRUE(pa::block_on([&] { return trade_.first.send(std::move(trade)); }));
    }

    // Deadlines of the depth task's tick, counted from the moment it started.
    StepClock::time_point at(std::chrono::milliseconds since_start) const {
        return start_ + since_start;
    }

    // True once the depth task has served every tick before `deadline` and waits for that one.
    static bool waits_for(StepClock::time_point deadline) {
        return eventually([&] { return StepClock::awaited() == deadline; });
    }

    // How a task ended; nothing if it did not end within the limit.
    static std::optional<pa::TaskEnd> end_of(const std::optional<pa::TaskHandle>& task) {
        // Polls before joining because join alone would block for as long as the task runs. A hung
        // task therefore yields nothing, which compares unequal to any TaskEnd and fails the
        // expectation.
        if (!task || !eventually([&] { return task->finished(); }))
            return std::nullopt;
        return pa::block_on([&] { return task->join(); });
    }

    // Blocks the test thread until the field is free. The guard releases on destruction, so
    // `*lock(field) = value` holds the field for that one statement, while a named guard keeps the
    // task out until its scope ends.
    template <class T>
    typename pa::AsyncMutex<T>::Guard lock(pa::AsyncMutex<T>& field) {
        return pa::block_on([&] { return field.lock(); });
    }

    // Expects exactly one waiter. The trade task is not given the state, so in these tests the
    // waiter can only be the depth task.
    template <class T>
    static bool has_waiter(pa::AsyncMutex<T>& field) {
        return eventually([&] { return field.waiting() == 1; });
    }

    // Starts the depth task with one message queued; returns once its first update is out and
    // it waits for the next tick.
    void start_past_first_update() {
        // Queued before the task starts, so the tick due at once already finds this message.
        // Afterwards the update count is 1 and the next deadline is 100 ms after the start, the
        // baseline the callers count from. Callers wrap this in ASSERT_NO_FATAL_FAILURE because a
        // failed assertion here would not stop them.
        send(bid(10.0, 1, 0));
        start_depth_task();
        ASSERT_TRUE(app_->wait_for_events(1));
        ASSERT_TRUE(waits_for(at(100ms)));
    }

    // Sends `update` while holding the book; returns the book's lock once the depth task has
    // taken the message and waits to apply it.
    pa::AsyncMutex<orlith::book::OrderBook>::Guard hold_book_over(DepthUpdate update) {
        // The lock must be taken before the message is sent, or the task could apply the message
        // first and never be seen waiting.
        auto book = lock(state_->order_book);
        send(std::move(update));
        // EXPECT rather than ASSERT, since this function returns a value and ASSERT can only leave
        // a void function.
        EXPECT_TRUE(has_waiter(state_->order_book));
        return book;
    }

    // Gives one entry for each depth update emitted, in order, so the length checks how many
    // snapshots went out and the values check how many messages each one covered.
    std::vector<std::uint64_t> update_counts() const {
        std::vector<std::uint64_t> counts;
        for (const auto& text : app_->payloads(kDepthUpdateEvent))
            counts.push_back(nlohmann::json::parse(text).at("update_count").get<std::uint64_t>());
        return counts;
    }

    // Shared with the tasks, whose closures keep their own references to the app and the state.
    std::shared_ptr<test_support::RecordingApp> app_ =
        std::make_shared<test_support::RecordingApp>();
    std::shared_ptr<AppState> state_ =
        std::make_shared<AppState>(orlith::args::Args{std::nullopt, "127.0.0.1", kPort, 7, 25, 7});
    // No test puts more than 50 messages ahead of the task, so sending does not have to wait for
    // space in the queue.
    std::pair<pa::Sender<DepthUpdate>, pa::Receiver<DepthUpdate>> depth_ =
        pa::bounded_queue<DepthUpdate>(1000);
    std::pair<pa::Sender<TradeUpdate>, pa::Receiver<TradeUpdate>> trade_ =
        pa::bounded_queue<TradeUpdate>(1000);
    std::pair<pa::WatchSender<bool>, pa::WatchReceiver<bool>> shutdown_ = pa::watch(false);
    std::shared_ptr<test_support::RecordingSink> log_ =
        std::make_shared<test_support::RecordingSink>();
    // Taken before any task starts. Deadlines are compared relative to it because earlier tests
    // have already moved the clock.
    const StepClock::time_point start_ =
        StepClock::now();  // the clock moves only when a test steps it
    std::optional<pa::TaskHandle> depth_task_;
    std::optional<pa::TaskHandle> trade_task_;
};

struct SnapshotCase {
    const char* name;
    std::size_t depth;
    std::vector<DepthUpdate> messages;
    std::string expected;
};

class DepthSnapshots : public StreamTasks, public ::testing::WithParamInterface<SnapshotCase> {};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os) {
    *os << c.name;
}

// The messages are queued before the task starts: all are applied before the tick that is due at
// once.
TEST_P(DepthSnapshots, FirstUpdateFollowsTheQueuedMessages) {
    const auto& c = GetParam();
    *lock(state_->depth) = c.depth;
    for (const auto& message : c.messages)
        send(message);
    start_depth_task();
    ASSERT_TRUE(app_->wait_for_events(1));
    // Once the task waits for the next tick, the first one is fully served, so the exact
    // comparison below would also catch a surplus event.
    ASSERT_TRUE(waits_for(at(100ms)));
    EXPECT_EQ(app_->events(),
              (std::vector<test_support::EmittedEvent>{{"depth-update", c.expected}}));
}

// Two bids share the price 10.5, so they must merge into one level of 100 + 200 = 300 that lists
// both exchanges.
const std::vector<DepthUpdate> kTwoSided = {bid(10.5, 100, 0, "NSDQ"), bid(10.5, 200, 1, "ARCA"),
                                            bid(10.25, 50, 2, "EDGX"), ask(10.75, 300, 0, "IEX")};

// The depth limit counts price levels and trims only the two lists: at depth 0 both are empty, yet
// the best prices and the spread of 10.75 - 10.5 = 0.25 remain. The spread is null when a side is
// missing and may be negative, as in the crossed book with 10.25 - 10.5 = -0.25. update_count
// counts messages, so four rows forming three levels give 4.
INSTANTIATE_TEST_SUITE_P(
    Books, DepthSnapshots,
    ::testing::Values(
        SnapshotCase{
            "two_sided", 7, kTwoSided,
            R"({"bids":[{"price":10.5,"total_size":300,"exchanges":[["ARCA",200],["NSDQ",100]]},)"
            R"({"price":10.25,"total_size":50,"exchanges":[["EDGX",50]]}],)"
            R"("asks":[{"price":10.75,"total_size":300,"exchanges":[["IEX",300]]}],)"
            R"("spread":0.25,"best_bid":10.5,"best_ask":10.75,"update_count":4})"},
        SnapshotCase{
            "depth_zero", 0, kTwoSided,
            R"({"bids":[],"asks":[],"spread":0.25,"best_bid":10.5,"best_ask":10.75,"update_count":4})"},
        SnapshotCase{
            "bids_only",
            7,
            {bid(10.5, 100, 0, "NSDQ"), bid(10.25, 50, 1, "EDGX")},
            R"({"bids":[{"price":10.5,"total_size":100,"exchanges":[["NSDQ",100]]},)"
            R"({"price":10.25,"total_size":50,"exchanges":[["EDGX",50]]}],)"
            R"("asks":[],"spread":null,"best_bid":10.5,"best_ask":null,"update_count":2})"},
        SnapshotCase{
            "crossed_at_depth_one",
            1,
            {bid(10.5, 100, 0, "NSDQ"), bid(10.25, 50, 1, "EDGX"), ask(10.25, 300, 0, "IEX")},
            R"({"bids":[{"price":10.5,"total_size":100,"exchanges":[["NSDQ",100]]}],)"
            R"("asks":[{"price":10.25,"total_size":300,"exchanges":[["IEX",300]]}],)"
            R"("spread":-0.25,"best_bid":10.5,"best_ask":10.25,"update_count":3})"}),
    [](const auto& p) { return std::string(p.param.name); });

// The task as the run starts it, on the steady clock: the tick due at once sends what was queued.
TEST_F(StreamTasks, RunsOnTheSteadyClock) {
    // Nothing here may rely on waits_for, because this task uses the default clock and never
    // touches the step clock. Later real ticks cannot disturb the count, since an unchanged book
    // sends nothing.
    send(bid(10.0, 1, 0));
    depth_task_ = pa::spawn([app = platform::webhost::App(app_), state = state_,
                             rx = std::move(depth_.second), shutdown = shutdown_.second]() mutable {
        return depth_stream_task(app, state, std::move(rx), shutdown);
    });
    ASSERT_TRUE(app_->wait_for_events(1));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1}));
    shutdown_.first.send(true);
    EXPECT_EQ(end_of(depth_task_), pa::TaskEnd::completed);
}

TEST_F(StreamTasks, MessagesOfOnePeriodGiveOneUpdateAtItsTick) {
    ASSERT_NO_FATAL_FAILURE(start_past_first_update());
    *lock(state_->depth) = 0;  // read again for every snapshot
    // Odd numbers become bids below 10.0 and even ones asks above 11.0. With the first message the
    // book has taken 1 + 50 = 51 when the tick at 100 ms sends its single update. Both lists are
    // empty although both sides have rows, which shows that the depth of 0 set after the first
    // snapshot was picked up.
    for (int i = 1; i <= 50; ++i)
        send(i % 2 ? bid(10.0 - i * 0.01, i, i) : ask(11.0 + i * 0.01, i, i));
    StepClock::advance(100ms);
    ASSERT_TRUE(app_->wait_for_events(2));
    ASSERT_TRUE(waits_for(at(200ms)));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 51}));
    const auto second = nlohmann::json::parse(app_->payloads(kDepthUpdateEvent).at(1));
    EXPECT_TRUE(second.at("bids").empty());
    EXPECT_TRUE(second.at("asks").empty());
}

TEST_F(StreamTasks, APeriodWithoutMessagesSendsNothing) {
    start_depth_task();
    ASSERT_TRUE(waits_for(at(100ms)));  // the tick due at once found nothing to send
    // Each step waits until the previous tick is served. One jump of 200 ms would instead make a
    // single late tick and skip the missed one.
    StepClock::advance(100ms);
    ASSERT_TRUE(waits_for(at(200ms)));
    StepClock::advance(100ms);
    ASSERT_TRUE(waits_for(at(300ms)));
    EXPECT_TRUE(app_->events().empty());
    // Sent before the clock moves, so the tick at 300 ms is sure to include it: a message that is
    // ready together with a due tick is applied first.
    send(bid(10.0, 1, 0));
    StepClock::advance(100ms);
    ASSERT_TRUE(app_->wait_for_events(1));
    ASSERT_TRUE(waits_for(at(400ms)));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1}));
}

// A page that is behind gets no snapshot at all while the book goes on taking messages; once
// it has room it gets one, the newest, and the ticks go on as before.
TEST_F(StreamTasks, APageThatIsBehindGetsOnlyTheNewestBookOnceItHasRoom) {
    ASSERT_NO_FATAL_FAILURE(start_past_first_update());
    app_->hold_room();
    for (int tick = 1; tick <= 5; ++tick) {
        for (int i = 0; i < 10; ++i)
            send(bid(10.0, tick * 10 + i, 0));
        StepClock::advance(100ms);
        // The tick found the book dirty and waits for room, or went back to waiting for the
        // next one after taking more messages.
        ASSERT_TRUE(eventually([&] {
            // Either outcome is fine on a given round, depending on how the messages and the tick
            // interleave. The check after the loop insists that the task does end up waiting for
            // room.
            return app_->room_waiters() == 1 || StepClock::awaited() == at((tick + 1) * 100ms);
        }));
    }
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1}));
    ASSERT_TRUE(eventually([&] { return app_->room_waiters() == 1; }));
    {
        // The inner scope frees the book before room is given, so the task is not held up by the
        // test. The count is the first message plus five rounds of ten, 51.
        auto book = lock(state_->order_book);
        EXPECT_EQ(book->update_count, 51u) << "the book took every message meanwhile";
    }

    app_->give_room();
    ASSERT_TRUE(app_->wait_for_events(2));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 51}));
    // The clock stands at 500 ms, so the regular schedule resumes at 600 ms, and the next step
    // sends exactly one further update with count 52.
    ASSERT_TRUE(waits_for(at(600ms)));
    send(bid(10.0, 1, 0));
    StepClock::advance(100ms);
    ASSERT_TRUE(app_->wait_for_events(3));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 51, 52}));
}

TEST_F(StreamTasks, AMessageReadyWithADueTickIsAppliedFirst) {
    ASSERT_NO_FATAL_FAILURE(start_past_first_update());
    {
        // The task has taken the second message and is stuck on the book, so it cannot react while
        // the tick and the third message both become ready. When the lock is released it must
        // choose between them: applying the message first gives count 3, while serving the tick
        // first would have sent count 2.
        auto book = hold_book_over(bid(10.0, 2, 0));
        StepClock::advance(100ms);  // the tick is due, and
        send(bid(10.0, 3, 0));      // so is a further message
    }
    ASSERT_TRUE(app_->wait_for_events(2));
    ASSERT_TRUE(waits_for(at(200ms)));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(StreamTasks, ALateTickSkipsTheTicksItMissed) {
    ASSERT_NO_FATAL_FAILURE(start_past_first_update());
    {
        // Depth is locked as well so that the task stops a second time, inside the late tick.
        // Releasing the book lets it apply the second message and begin the snapshot, which then
        // waits for the depth.
        auto depth = lock(state_->depth);
        {
            auto book = hold_book_over(bid(10.0, 2, 0));
            StepClock::advance(350ms);  // the task is held past the ticks at 100, 200 and 300 ms
        }
        ASSERT_TRUE(has_waiter(state_->depth));  // serving the late tick: its snapshot waits
        send(bid(10.0, 3, 0));                   // applied after it, so the book is dirty again
    }
    // Had the missed ticks been kept, the ones at 200 and 300 ms would now send this message.
    ASSERT_TRUE(waits_for(at(400ms)));
    // The clock is at 350 ms, so the late tick sent count 2 and the next deadline is 400 ms, not
    // 450 ms: the ticks stay on their original grid. The step of 50 ms then reaches 400 ms and
    // sends the third message.
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 2}));
    StepClock::advance(50ms);
    ASSERT_TRUE(app_->wait_for_events(3));
    ASSERT_TRUE(waits_for(at(500ms)));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(StreamTasks, FalseOnTheShutdownChannelIsNoStop) {
    start_depth_task();
    start_trade_task();
    ASSERT_TRUE(waits_for(at(100ms)));
    shutdown_.first.send(false);
    send(TradeUpdate{"14:30:00", "ARCA", 10.5, 100});
    send(bid(10.0, 1, 0));
    StepClock::advance(100ms);
    // One trade and one depth update. They come from separate tasks and may arrive in either
    // order, so they are checked by event name.
    ASSERT_TRUE(app_->wait_for_events(2));
    EXPECT_EQ(app_->payloads(kTradeUpdateEvent).size(), 1u);
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1}));
    EXPECT_FALSE(depth_task_->finished());
    EXPECT_FALSE(trade_task_->finished());
    EXPECT_TRUE(log_->lines().empty());
}

// One way of stopping the run. The function gets the sender by reference, so it can send on it or
// move it away and thereby close the channel.
struct StopCase {
    const char* name;
    bool before_start;  // the signal is given before the tasks run
    std::function<void(pa::WatchSender<bool>&)> stop;
};

class Stops : public StreamTasks, public ::testing::WithParamInterface<StopCase> {};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// However the run's stop arrives, both tasks end, the depth task saying so, and let go of
// their queues so that the forwarders end too. The connection is not reported lost.
TEST_P(Stops, EndBothTasks) {
    const auto& c = GetParam();
    *lock(state_->connected) = true;
    // Covers a signal that is already set when the tasks first look at the channel. No deadline is
    // awaited in that case, since a task may end without ever waiting for a tick.
    if (c.before_start)
        c.stop(shutdown_.first);
    start_depth_task();
    start_trade_task();
    if (!c.before_start) {
        ASSERT_TRUE(waits_for(at(100ms)));
        c.stop(shutdown_.first);
    }
    EXPECT_EQ(end_of(depth_task_), pa::TaskEnd::completed);
    EXPECT_EQ(end_of(trade_task_), pa::TaskEnd::completed);
    // The exact comparison shows that the trade task logs nothing when it stops. Unlike the end of
    // the depth queue, a stop leaves connected as it was and emits no status event.
    EXPECT_EQ(log_->lines(), (std::vector<LogLine>{info("IBKR background task shutting down")}));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(*lock(state_->connected));
    EXPECT_FALSE(depth_.first.receiver_alive());
    EXPECT_FALSE(trade_.first.receiver_alive());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Stops,
    ::testing::Values(StopCase{"true_while_running", false, [](auto& tx) { tx.send(true); }},
                      StopCase{"true_before_start", true, [](auto& tx) { tx.send(true); }},
                      StopCase{"true_then_sender_dropped", false,
                               [](auto& tx) {
                                   tx.send(true);
                                   // The moved-to sender is destroyed at the end of the lambda, so
                                   // the tasks may find the channel closed by the time they read
                                   // the true.
                                   auto gone = std::move(tx);
                               }},
                      // Never happens in a run; waiting on would wake without pause.
                      StopCase{"sender_dropped_while_false", false,
                               [](auto& tx) { auto gone = std::move(tx); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StreamTasks, EndOfTheDepthQueueReportsTheLostConnectionWhileTradesGoOn) {
    *lock(state_->symbol) = "ABAT";
    *lock(state_->connected) = true;
    ASSERT_NO_FATAL_FAILURE(start_past_first_update());
    start_trade_task();
    { auto gone = std::move(depth_.first); }
    // Destroying the only sender ends the queue, which the depth task takes as a lost connection:
    // it clears connected, emits the status and completes without any shutdown signal.
    EXPECT_EQ(end_of(depth_task_), pa::TaskEnd::completed);
    EXPECT_EQ(log_->lines(), (std::vector<LogLine>{info("IBKR depth stream ended")}));
    EXPECT_FALSE(*lock(state_->connected));
    EXPECT_EQ(app_->payloads(kConnectionStatusEvent),
              (std::vector<std::string>{R"({"connected":false,"symbol":"ABAT","ibkr_rows":25})"}));

    send(TradeUpdate{"14:30:00", "ARCA", 10.5, 100});
    send(TradeUpdate{"14:30:01", "IEX", 10.25, 5});
    // The total is one depth update, one connection status and two trades. It must still be 4
    // after the trade task has ended, which shows that the end of that queue emits nothing.
    ASSERT_TRUE(app_->wait_for_events(4));
    EXPECT_EQ(app_->payloads(kTradeUpdateEvent).size(), 2u);
    { auto gone = std::move(trade_.first); }
    EXPECT_EQ(end_of(trade_task_), pa::TaskEnd::completed);
    EXPECT_EQ(app_->events().size(), 4u);
    EXPECT_EQ(log_->lines().size(), 1u);
}

TEST_F(StreamTasks, EndOfTheTradeQueueIsSilentWhileDepthGoesOn) {
    start_depth_task();
    start_trade_task();
    ASSERT_TRUE(waits_for(at(100ms)));
    { auto gone = std::move(trade_.first); }
    // The end of the trade queue finishes only the trade task. The depth update that follows is
    // the sole event, and the log stays empty.
    EXPECT_EQ(end_of(trade_task_), pa::TaskEnd::completed);
    send(bid(10.0, 1, 0));
    StepClock::advance(100ms);
    ASSERT_TRUE(app_->wait_for_events(1));
    ASSERT_TRUE(waits_for(at(200ms)));
    EXPECT_EQ(app_->events().size(), 1u);
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(log_->lines().empty());
}

TEST_F(StreamTasks, EveryTradeIsForwardedInQueueOrder) {
    // JSON has no NaN, so such a price must come out as null. The other trades check that an empty
    // exchange, a negative size, the smallest 64-bit size and characters needing escapes pass
    // through without being dropped or altered.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    start_trade_task();
    send(TradeUpdate{"09:30:00", "NSDQ", 10.5, 100});
    send(TradeUpdate{"09:30:00", "", kNaN, -3});
    send(TradeUpdate{"23:59:59", "A\"B\\C", 0.1, std::numeric_limits<std::int64_t>::min()});
    ASSERT_TRUE(app_->wait_for_events(3));
    EXPECT_EQ(
        app_->events(),
        (std::vector<test_support::EmittedEvent>{
            {"trade-update", R"({"time":"09:30:00","price":10.5,"size":100,"exchange":"NSDQ"})"},
            {"trade-update", R"({"time":"09:30:00","price":null,"size":-3,"exchange":""})"},
            {"trade-update",
             R"({"time":"23:59:59","price":0.1,"size":-9223372036854775808,"exchange":"A\"B\\C"})"}}));
}

TEST_F(StreamTasks, RefusedEmissionsAreDropped) {
    // The recording app still lists emissions it refuses, which is why the waits for events below
    // work as usual.
    app_->refuse_emits("no web view");
    ASSERT_NO_FATAL_FAILURE(start_past_first_update());
    start_trade_task();
    StepClock::advance(100ms);  // the refused snapshot is not sent again
    // By now the tick at 100 ms has been served, and the count list still holds one entry: a
    // refused snapshot leaves nothing pending for the next tick.
    ASSERT_TRUE(waits_for(at(200ms)));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1}));

    send(bid(10.0, 2, 0));
    send(TradeUpdate{"09:30:00", "NSDQ", 10.5, 100});
    send(TradeUpdate{"09:30:01", "NSDQ", 10.5, 200});
    StepClock::advance(100ms);
    // Two depth updates and two trades. Both tasks carry on after a refusal, and the depth task
    // later still reports the end of its queue.
    ASSERT_TRUE(app_->wait_for_events(4));
    EXPECT_EQ(update_counts(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(app_->payloads(kTradeUpdateEvent).size(), 2u);

    { auto gone = std::move(depth_.first); }
    EXPECT_EQ(end_of(depth_task_), pa::TaskEnd::completed);
    EXPECT_EQ(app_->payloads(kConnectionStatusEvent).size(), 1u);
    EXPECT_FALSE(trade_task_->finished());
}

TEST_F(StreamTasks, AnAbortWhileWaitingForTheBookAppliesNothing) {
    start_depth_task();
    start_trade_task();
    ASSERT_TRUE(waits_for(at(100ms)));
    {
        auto book = hold_book_over(bid(10.0, 1, 0));
        depth_task_->abort();
        // The task ends while the test still holds the book, so an abort does not need the lock to
        // be granted. The waiter count is read only after the join, when the task has given up its
        // place in line.
        EXPECT_EQ(end_of(depth_task_), pa::TaskEnd::aborted);
        EXPECT_EQ(state_->order_book.waiting(), 0u);
    }
    trade_task_->abort();
    EXPECT_EQ(end_of(trade_task_), pa::TaskEnd::aborted);
    // The message had already left the queue when the task was aborted, so a count of 0 shows it
    // was discarded, not applied once the book became free.
    EXPECT_EQ(lock(state_->order_book)->update_count, 0u);
    EXPECT_FALSE(depth_.first.receiver_alive());
    EXPECT_FALSE(trade_.first.receiver_alive());
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(log_->lines().empty());
}

}  // namespace
}  // namespace orlith_gui
