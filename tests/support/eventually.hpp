#pragma once
// Waiting in tests for something another thread does, without fixed sleeps.
#include <chrono>
#include <thread>

namespace test_support {

// Yields until `done()` holds. False after a limit far beyond any normal wait, so that a hang
// fails the test instead of stalling the suite.
template <class Predicate>
bool eventually(Predicate done) {
    using namespace std::chrono_literals;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace test_support
