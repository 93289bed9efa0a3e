/*
 * Tests the life of a spawned task: how it ends, where an abort takes hold, who learns of the end,
 * and which threads may start tasks or block on them. In the two table-driven suites the test
 * thread spawns a body with a Progress, waits until the body raises reached, acts on the handle
 * and compares the end that join reports. The flags in Progress are atomic because body and test
 * run on different threads. The inner handle is plain, but it is written before reached is raised
 * and read after that.
 */
#include "platform/async/task.hpp"

#include "platform/async/block_on.hpp"
#include "platform/async/interval.hpp"
#include "platform/async/mutex.hpp"
#include "platform/async/queue.hpp"
#include "platform/async/select.hpp"
#include "platform/async/watch.hpp"
#include "platform/log/log.hpp"
#include "recording_sink.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <pthread.h>

#include <array>
#include <string>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace platform::async;
using async_test::end_of;
using async_test::eventually;

// What a task under test reports: it reached its suspension, it went past it.
struct Progress {
    std::atomic<bool> reached{false};
    std::atomic<bool> passed{false};
    // Set after any abort call, so that run_until_released is still running when the abort is
    // requested.
    std::atomic<bool> release{false};
    std::optional<TaskHandle> inner;  // a task the body started, to be awaited afterwards
};

using Body = std::function<Task<void>(Progress&)>;

// One way for a task to end: abort tells whether the test calls abort on the handle, logs_failure
// whether exactly one error line must appear.
struct EndCase {
    const char* name;
    Body body;
    bool abort;
    TaskEnd expected;
    bool logs_failure;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class TaskEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(TaskEnds, JoinReportsHowTheTaskEnded) {
    // The sink is added before the spawn and removed after the join, so a failure logged at any
    // point of the task's run is caught.
    auto sink = std::make_shared<test_support::RecordingSink>();
    platform::log::add_sink(sink);
    Progress progress;
    auto task = spawn([&] { return GetParam().body(progress); });
    ASSERT_TRUE(eventually([&] { return progress.reached.load(); }));
    if (GetParam().abort)
        task.abort();
    progress.release = true;
    EXPECT_EQ(end_of(task), GetParam().expected);
    platform::log::remove_sink(sink);

    // Other lines may be logged at lower levels; just errors count as a reported failure.
    std::vector<test_support::LogLine> failures;
    for (const auto& line : sink->lines())
        if (line.level == spdlog::level::err)
            failures.push_back(line);
    if (GetParam().logs_failure) {
        // Stops the test here if the list is empty, before failures[0] is read.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].target, "platform::async");
        EXPECT_TRUE(failures[0].message.starts_with("Task failed: ")) << failures[0].message;
    } else {
        EXPECT_TRUE(failures.empty());
    }
}

Task<void> wait_forever(Progress& progress) {
    // The sender stays in this frame and sends nothing, so changed can report neither a value nor
    // an end. An abort is the only way out.
    auto [tx, rx] = watch(0);
    progress.reached = true;
    co_await rx.changed();
    progress.passed = true;
}

Task<void> run_until_released(Progress& progress) {
    progress.reached = true;
    // Spins instead of awaiting, so there is no suspension at which an abort could land.
    while (!progress.release)
        std::this_thread::yield();
    co_return;
}

Task<void> throw_boom(Progress& progress) {
    progress.reached = true;
    throw std::runtime_error("boom");
    // Not reached, but it makes the function a coroutine. Without it the exception would leave the
    // plain call instead of the task's body.
    co_return;
}

Task<void> throw_cancelled_unasked(Progress& progress) {
    progress.reached = true;
    // This is the error that asio operations report when they are cancelled. With no abort
    // requested it must count as a failure and be logged like any other exception.
    throw boost::system::system_error(asio::error::operation_aborted);
    co_return;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TaskEnds,
    ::testing::Values(
        EndCase{"returns", run_until_released, false, TaskEnd::completed, false},
        EndCase{"throws", throw_boom, false, TaskEnd::failed, true},
        EndCase{"cancelled_without_abort", throw_cancelled_unasked, false, TaskEnd::failed, true},
        EndCase{"aborted_while_suspended", wait_forever, true, TaskEnd::aborted, false},
        // The abort lands at a suspension; a task that reaches none runs to its end.
        EndCase{"abort_while_running", run_until_released, true, TaskEnd::completed, false}),
    [](const auto& c) { return std::string(c.param.name); });

// The body raises reached just before the suspension under test and passed right after it.
struct SuspensionCase {
    const char* name;
    Body body;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SuspensionCase& c, std::ostream* os) {
    *os << c.name;
}

class AbortWhileSuspended : public ::testing::TestWithParam<SuspensionCase> {};

// The body sets `reached` on the strand right before it suspends, so the abort (posted to the
// same strand) is emitted only once the task is suspended there.
TEST_P(AbortWhileSuspended, EndsTheTaskAtItsSuspension) {
    Progress progress;
    auto task = spawn([&] { return GetParam().body(progress); });
    ASSERT_TRUE(eventually([&] { return progress.reached.load(); }));
    // Nothing supplies what the body waits for, so a finished task here would mean that it did not
    // suspend.
    EXPECT_FALSE(task.finished());
    task.abort();
    EXPECT_EQ(end_of(task), TaskEnd::aborted);
    // The abort has to unwind the body from its suspension, not resume it behind the awaited call.
    EXPECT_FALSE(progress.passed);
    // Set by suspend_in_join alone. Aborting a joiner must not abort the task it joins, so the
    // inner one ends as completed.
    if (progress.inner) {
        EXPECT_EQ(end_of(*progress.inner), TaskEnd::completed);
    }
}

Task<void> suspend_in_send(Progress& progress) {
    auto [tx, rx] = bounded_queue<int>(1);
    // Fills the only slot, so the second send has to wait. The receiver stays in the frame and
    // keeps the queue open.
    co_await tx.send(1);
    progress.reached = true;
    co_await tx.send(2);
    progress.passed = true;
}

Task<void> suspend_in_recv(Progress& progress) {
    // The sender stays in the frame unused, so recv finds neither a message nor the end of the
    // queue.
    auto [tx, rx] = bounded_queue<int>(1);
    progress.reached = true;
    co_await rx.recv();
    progress.passed = true;
}

Task<void> suspend_in_lock(Progress& progress) {
    AsyncMutex<> mutex;
    // The guard needs a name to live on. This frame holds the lock that it then waits for, so the
    // wait cannot end by itself.
    auto held = mutex.try_lock();
    progress.reached = true;
    co_await mutex.lock();
    progress.passed = true;
}

Task<void> suspend_in_timer(Progress& progress) {
    Interval interval(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await interval.tick();  // the first tick is due at once
    progress.reached = true;
    co_await interval.tick();
    progress.passed = true;
}

Task<void> suspend_in_socket_read(Progress& progress) {
    const auto strand = co_await asio::this_coro::executor;
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    asio::ip::tcp::acceptor acceptor(strand, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(strand);
    co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    // The server socket is kept and sends nothing. If it were dropped, the read below would finish
    // with an end of file instead of waiting.
    auto server = co_await acceptor.async_accept(asio::use_awaitable);
    std::array<char, 16> buffer{};
    progress.reached = true;
    co_await client.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    progress.passed = true;
}

Task<void> suspend_in_join(Progress& progress) {
    // The inner task gets a copy of the receiver only. When the abort destroys this frame, the
    // sender goes with it, changed returns and the inner task completes.
    auto [tx, rx] = watch(0);
    // Ends once this frame (and with it the sender) is gone.
    progress.inner = spawn([rx]() mutable -> Task<void> { co_await rx.changed(); });
    progress.reached = true;
    co_await progress.inner->join();
    progress.passed = true;
}

Task<void> suspend_in_select(Progress& progress) {
    // Both senders live in this frame and stay idle, so neither source becomes ready or closes.
    auto [wtx, wrx] = watch(false);
    auto [tx, rx] = bounded_queue<int>(1);
    progress.reached = true;
    co_await select(wrx, rx);
    progress.passed = true;
}

Task<void> suspend_in_timed_select(Progress& progress) {
    auto [wtx, wrx] = watch(false);
    auto [tx, rx] = bounded_queue<int>(1);
    Interval interval(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await select(wrx, rx, interval);  // the tick due at once
    progress.reached = true;
    co_await select(wrx, rx, interval);
    progress.passed = true;
}

INSTANTIATE_TEST_SUITE_P(Suspensions, AbortWhileSuspended,
                         ::testing::Values(SuspensionCase{"send", suspend_in_send},
                                           SuspensionCase{"recv", suspend_in_recv},
                                           SuspensionCase{"lock", suspend_in_lock},
                                           SuspensionCase{"timer", suspend_in_timer},
                                           SuspensionCase{"socket_read", suspend_in_socket_read},
                                           SuspensionCase{"join", suspend_in_join},
                                           SuspensionCase{"select", suspend_in_select},
                                           SuspensionCase{"timed_select", suspend_in_timed_select}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Task, EveryJoinerSeesTheEnd) {
    Progress progress;
    auto task = spawn([&] { return wait_forever(progress); });
    std::array<std::atomic<int>, 2> seen{-1, -1};
    std::vector<TaskHandle> joiners;
    // The joiners are not waited for before the abort, so one may join earlier and another after
    // the end; both must see aborted. The -1 marks a slot not yet written.
    for (auto& slot : seen)
        joiners.push_back(spawn(
            [&task, &slot]() -> Task<void> { slot = static_cast<int>(co_await task.join()); }));
    ASSERT_TRUE(eventually([&] { return progress.reached.load(); }));
    task.abort();
    for (const auto& joiner : joiners)
        EXPECT_EQ(end_of(joiner), TaskEnd::completed);
    for (const auto& slot : seen)
        EXPECT_EQ(slot, static_cast<int>(TaskEnd::aborted));
}

TEST(Task, DroppingTheHandleDetachesTheTask) {
    auto [go_tx, go_rx] = watch(0);
    auto [tx, rx] = bounded_queue<int>(1);
    // The returned handle is discarded at once. The task owns the queue's only sender, so its end
    // is visible as the end of the queue.
    spawn([go = go_rx, out = std::move(tx)]() mutable -> Task<void> {
        if (co_await go.changed())
            co_await out.send(go.borrow());
    });
    go_tx.send(7);  // only now, with the handle long gone, does the task go on
    EXPECT_EQ(block_on([&] { return rx.recv(); }), std::optional<int>(7));
    EXPECT_EQ(block_on([&] { return rx.recv(); }), std::nullopt);  // it ended and let its sender go
}

TEST(Task, SpawnsFromAnyThread) {
    constexpr int threads = 4;
    constexpr int per_thread = 50;
    std::atomic<int> ran{0};
    std::mutex handles_mutex;
    std::vector<TaskHandle> handles;
    std::vector<std::thread> spawners;
    for (int t = 0; t < threads; ++t)
        spawners.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                auto handle = spawn([&]() -> Task<void> {
                    ++ran;
                    co_return;
                });
                // The lock covers the shared vector alone; spawn runs outside it, so that the four
                // threads really call it concurrently.
                std::lock_guard lock(handles_mutex);
                handles.push_back(std::move(handle));
            }
        });
    // All spawners must be done before the vector is read without the lock.
    for (auto& spawner : spawners)
        spawner.join();
    for (const auto& handle : handles)
        EXPECT_EQ(end_of(handle), TaskEnd::completed);
    EXPECT_EQ(ran, threads * per_thread);
}

TEST(Task, WorkersAreNamedForThePoolNotForTheThreadThatFirstUsedIt) {
    // The test's own thread carries the program's name; a GUI's would be "main".
    const std::string name = block_on([]() -> Task<std::string> {
        // Linux limits a thread name to 15 characters and a terminating zero.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        co_return std::string(buffer);
    });
    EXPECT_EQ(name, "async-pool");
}

TEST(Task, BlockOnRefusesPoolThreads) {
    const bool refused = block_on([]() -> Task<bool> {
        try {
            // This inner call runs on a pool thread. Blocking there could take away the thread
            // that the inner task needs, so it must throw instead.
            block_on([]() -> Task<void> { co_return; });
        } catch (const std::logic_error&) {
            co_return true;
        }
        co_return false;
    });
    EXPECT_TRUE(refused);
}

}  // namespace
