// Costs of the run time's primitives: queue throughput, lock/unlock, spawn-and-join.
#include "platform/async/block_on.hpp"
#include "platform/async/mutex.hpp"
#include "platform/async/queue.hpp"
#include "platform/async/task.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using namespace platform::async;

void join_all(const std::vector<TaskHandle>& tasks) {
    block_on([&]() -> Task<void> {
        for (const auto& task : tasks)
            if (co_await task.join() != TaskEnd::completed)
                throw std::runtime_error("task did not complete");
    });
}

// One task fills a queue of 1000 and drains it again: no waiting, no other thread.
void BM_QueueUncontended(benchmark::State& state) {
    constexpr int capacity = 1000;
    constexpr int rounds = 100;
    for (auto _ : state) {
        block_on([&]() -> Task<void> {
            auto [tx, rx] = bounded_queue<std::int64_t>(capacity);
            for (int r = 0; r < rounds; ++r) {
                for (std::int64_t i = 0; i < capacity; ++i)
                    co_await tx.send(i);
                for (int i = 0; i < capacity; ++i)
                    benchmark::DoNotOptimize(co_await rx.recv());
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * capacity * rounds);
}
BENCHMARK(BM_QueueUncontended)->UseRealTime()->Unit(benchmark::kMillisecond);

// Producer tasks and one consumer task through a queue of 1000.
void BM_QueueProducers(benchmark::State& state) {
    const auto producers = static_cast<int>(state.range(0));
    constexpr std::int64_t messages = 400'000;
    for (auto _ : state) {
        auto [tx, rx] = bounded_queue<std::int64_t>(1000);
        std::vector<TaskHandle> tasks;
        for (int p = 0; p < producers; ++p)
            tasks.push_back(spawn([out = tx, n = messages / producers]() mutable -> Task<void> {
                for (std::int64_t i = 0; i < n; ++i)
                    co_await out.send(i);
            }));
        { auto drop = std::move(tx); }
        tasks.push_back(spawn([in = std::move(rx)]() mutable -> Task<void> {
            while (auto message = co_await in.recv())
                benchmark::DoNotOptimize(*message);
        }));
        join_all(tasks);
    }
    state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_QueueProducers)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LockUnlockUncontended(benchmark::State& state) {
    constexpr int rounds = 100'000;
    AsyncMutex<std::int64_t> mutex(0);
    for (auto _ : state) {
        block_on([&]() -> Task<void> {
            for (int i = 0; i < rounds; ++i)
                ++*co_await mutex.lock();
        });
    }
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_LockUnlockUncontended)->UseRealTime()->Unit(benchmark::kMillisecond);

// Tasks on different threads taking turns at one mutex; items are lock/unlock pairs. With
// `hand_over` each holder gives up its thread while holding the lock, so the others queue up
// and every lock is handed to a task waiting on another thread.
void contend(benchmark::State& state, int rounds, bool hand_over) {
    const auto contenders = static_cast<int>(state.range(0));
    AsyncMutex<std::int64_t> mutex(0);
    for (auto _ : state) {
        std::vector<TaskHandle> tasks;
        for (int t = 0; t < contenders; ++t)
            tasks.push_back(spawn([&]() -> Task<void> {
                for (int i = 0; i < rounds; ++i) {
                    auto guard = co_await mutex.lock();
                    ++*guard;
                    if (hand_over)
                        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                                   boost::asio::use_awaitable);
                }
            }));
        join_all(tasks);
    }
    state.SetItemsProcessed(state.iterations() * contenders * rounds);
}

// A short critical section: most locks still find the mutex free.
void BM_LockUnlockContended(benchmark::State& state) {
    contend(state, 20'000, false);
}
BENCHMARK(BM_LockUnlockContended)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every lock is a hand-over: the cost of a contended lock.
void BM_LockHandOver(benchmark::State& state) {
    contend(state, 2'000, true);
}
BENCHMARK(BM_LockHandOver)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// From inside a task: spawn a task that returns at once, and await its end.
void BM_SpawnJoin(benchmark::State& state) {
    constexpr int rounds = 10'000;
    for (auto _ : state) {
        block_on([&]() -> Task<void> {
            for (int i = 0; i < rounds; ++i) {
                auto task = spawn([]() -> Task<void> { co_return; });
                benchmark::DoNotOptimize(co_await task.join());
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_SpawnJoin)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
