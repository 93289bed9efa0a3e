// A session as the page drives it, against the fake gateway streaming one book row and one
// trade per run: connect, a depth change that restarts, disconnect, reconnect.
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace commands_test {
namespace {

using test_support::Send;

class Session : public GatewayTest {
  protected:
    Session() {
        const auto v = gateway_.server_version();
        gateway_.on_market_depth({Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.5", "200")}});
        gateway_.on_tick_by_tick({Send{gw::trade("$id", 80000, "3.5", "100", 0, "IEX", "")}});
    }

    // What the page and the window saw since the last look, apart from answers and trades
    // (whose place among the rest is the tasks' own), after the run's book and trade arrived.
    std::vector<std::string> seen(std::size_t updates) {
        EXPECT_TRUE(page_.app->wait_for("depth-update", updates));
        EXPECT_TRUE(page_.app->wait_for("trade-update", updates));
        std::vector<std::string> out;
        for (const auto& e : page_.app->timeline()) {
            if (!e.starts_with("answer ") && !e.starts_with("trade-update "))
                out.push_back(e);
        }
        EXPECT_EQ(
            page_.app->entries("trade-update"),
            std::vector<std::string>(
                updates,
                R"(trade-update {"time":"22:13:20","price":3.5,"size":100,"exchange":"IEX"})"));
        page_.app->clear();
        return out;
    }

    static std::vector<std::string> run(int rows) {
        return {
            "company-info " + std::string(kAbatInfo), status_event(true, "ABAT", rows),
            "title ABAT Velmora",
            // A new book for every run: its count starts again.
            R"(depth-update {"bids":[{"price":3.5,"total_size":200,"exchanges":[["IEX",200]]}],"asks":[],)"
            R"("spread":null,"best_bid":3.5,"best_ask":null,"update_count":1})"};
    }
};

TEST_F(Session, ConnectRestartDisconnectReconnect) {
    setup();
    EXPECT_EQ(page_.run("connect", {{"symbol", "abat"}}), ok("null"));
    EXPECT_EQ(seen(1), run(10));
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));

    // A blank symbol is refused before anything is touched.
    EXPECT_EQ(page_.run("connect", {{"symbol", "  "}}), error("Symbol cannot be empty"));
    EXPECT_EQ(page_.app->timeline(),
              std::vector<std::string>{"answer connect error Symbol cannot be empty"});
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));

    EXPECT_EQ(page_.run("set_depth", {{"depth", 11u}}), ok("null"));
    EXPECT_EQ(seen(1), run(16));
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 11, 16, kAbatInfo));

    EXPECT_EQ(page_.run("disconnect"), ok("null"));
    EXPECT_EQ(page_.app->timeline(),
              (std::vector<std::string>{status_event(false, "ABAT", 16), "title Velmora",
                                        "answer disconnect ok null"}));
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 11, 16, kAbatInfo));

    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    EXPECT_EQ(seen(1), run(16));
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 11, 16, kAbatInfo));

    EXPECT_EQ(gateway_.connections(), 3);
    EXPECT_EQ(page_.main->titles(), (std::vector<std::string>{"ABAT Velmora", "ABAT Velmora",
                                                              "Velmora", "ABAT Velmora"}));
    EXPECT_EQ(request_on("10", 2).fields.at(15), "16");
    EXPECT_EQ(request_on("10", 3).fields.at(15), "16");
}

// A quiet stock sends its first rows and then nothing: every restart must still let go of the
// old run's connection at once, or its client IDs and depth requests pile up at the broker.
TEST_F(Session, RestartsOfAQuietRunLeaveOneConnectionOpen) {
    setup();
    gateway_.on_contract_details("XYZ", details({"XYZ", "XYZ CORP", "Tech", "Software", ""}));
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    (void)seen(1);
    EXPECT_EQ(page_.run("set_depth", {{"depth", 11u}}), ok("null"));
    (void)seen(1);
    EXPECT_EQ(page_.run("connect", {{"symbol", "XYZ"}}), ok("null"));
    EXPECT_TRUE(page_.app->wait_for("depth-update", 1));

    for (int old = 1; old <= 2; ++old)
        expect_run_ended(old, depth_request(old), trades_request(old));
    EXPECT_EQ(gateway_.connections(), 3);
    EXPECT_FALSE(gateway_.is_closed(3));
    for (const auto& cancel : gateway_.received("11"))
        EXPECT_NE(cancel.connection, 3);
}

}  // namespace
}  // namespace commands_test
