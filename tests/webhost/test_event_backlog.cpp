#include "event_backlog.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::webhost::detail {
namespace {

// Each waiter runs on an io_context stepped by hand, so "still waiting" is a fact, not a guess.
class EventBacklogTest : public ::testing::Test {
  protected:
    // Starts one room() wait; the flag turns true when it resumes.
    void start_waiter(EventBacklog& backlog, bool& resumed) {
        boost::asio::co_spawn(
            io_,
            [&]() -> async::Task<void> {
                co_await backlog.room();
                resumed = true;
            },
            boost::asio::detached);
        step();
    }
    // Runs what is ready; poll() stops the context once it runs dry, hence the restart.
    void step() {
        io_.restart();
        io_.poll();
    }

    boost::asio::io_context io_;
};

TEST_F(EventBacklogTest, RoomWaitsAtTheLimitUntilAnEventIsDone) {
    EventBacklog backlog(2);
    bool first = false;
    start_waiter(backlog, first);
    EXPECT_TRUE(first);  // nothing outstanding

    backlog.added();
    bool below = false;
    start_waiter(backlog, below);
    EXPECT_TRUE(below);  // one of two

    backlog.added();
    bool waiting = false;
    bool also_waiting = false;
    start_waiter(backlog, waiting);
    start_waiter(backlog, also_waiting);
    EXPECT_FALSE(waiting);
    EXPECT_FALSE(also_waiting);

    backlog.done();
    step();
    EXPECT_TRUE(waiting);  // every waiter goes on once there is room
    EXPECT_TRUE(also_waiting);
}

TEST_F(EventBacklogTest, TheLimitIsCountedAgainAfterEveryCrossing) {
    EventBacklog backlog(1);
    for (int round = 0; round < 3; ++round) {
        backlog.added();
        bool resumed = false;
        start_waiter(backlog, resumed);
        EXPECT_FALSE(resumed) << round;
        backlog.done();
        step();
        EXPECT_TRUE(resumed) << round;
    }
    backlog.done();  // more done than added: ignored, and the count stays at zero
    bool resumed = false;
    start_waiter(backlog, resumed);
    EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace platform::webhost::detail
