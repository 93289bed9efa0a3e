/*
 * Checks which connection failures lead to another attempt with the next client ID, and what is
 * logged and returned on the way. The first test runs a table of start-up behaviours against a
 * fake gateway and compares the log, the IDs the gateway received and the final handle or error.
 * The second uses a port whose gateway is gone, where a single attempt must be enough. The third
 * tests the text rule behind that decision directly, without a connection.
 */
#include "orlith/ibkr/connection.hpp"

#include "ibkr_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlith::ibkr {
namespace {

using ibkr_test::kInfo;
using ibkr_test::kWarn;
using ibkr_test::Lines;
using platform::async::block_on;
using test_support::FakeGateway;
using test_support::GatewayOptions;
using test_support::Start;

args::Args args_for(std::uint16_t port, std::int32_t client_id) {
    args::Args args;
    args.host = "127.0.0.1";
    args.port = port;
    args.client_id = client_id;
    return args;
}

// "@" in an expected line stands for the gateway's address text.
Lines with_address(Lines lines, const std::string& address) {
    for (auto& line : lines) {
        // Searches from the start after each replacement until no "@" is left, so the address
        // itself must not contain one.
        for (auto at = line.text.find('@'); at != std::string::npos; at = line.text.find('@')) {
            line.text.replace(at, 1, address);
        }
    }
    return lines;
}

TEST(ConnectWithClientIdRetry, TriesTheNextIdsWhileTheGatewayRefusesThem) {
    const std::string in_use =
        "error 326: Unable to connect as the client id is already in use. Retry with a unique "
        "client id.";
    // One run of the retry loop. A client ID listed in starts gets its own behaviour from the
    // gateway, and any other ID gets otherwise. An empty connected means that the call must fail
    // with the text in error.
    struct Case {
        std::string name;
        std::int32_t base;
        std::vector<std::pair<std::int32_t, Start>> starts;  // by client ID
        Start otherwise;
        Lines lines;
        std::vector<std::string>
            ids_sent;  // the client IDs of the attempts, as the gateway saw them
        std::optional<std::int32_t> connected;  // the client ID of the returned handle
        std::string error;
    };
    // The number in "retry 2/10" counts attempts, not repeats: the first attempt has no such note
    // and the second is 2. With base 7 the ten attempts use 7 to 16, and after the tenth no
    // "trying 17" line follows. A connection closed during start-up is logged as "in use" like a
    // real refusal, and success on a later ID is a warning instead of the plain "Connected" line.
    const std::vector<Case> cases = {
        {"first id taken at once",
         1100,
         {},
         Start::accept,
         {{kInfo, "Connecting to IBKR at @ (client_id=1100)"}, {kInfo, "Connected to IBKR at @"}},
         {"1100"},
         1100,
         ""},
        {"in use, then closed during start-up, then taken",
         1100,
         {{1100, Start::refuse_in_use}, {1101, Start::close_after_start_api}},
         Start::accept,
         {{kInfo, "Connecting to IBKR at @ (client_id=1100)"},
          {kWarn, "Client ID 1100 in use, trying 1101"},
          {kInfo, "Connecting to IBKR at @ (client_id=1101, retry 2/10)"},
          {kWarn, "Client ID 1101 in use, trying 1102"},
          {kInfo, "Connecting to IBKR at @ (client_id=1102, retry 3/10)"},
          {kWarn, "Connected with alternate client_id=1102 (original 1100 was in use)"}},
         {"1100", "1101", "1102"},
         1102,
         ""},
        {"ids wrap at 32 bits",
         2147483647,
         {{2147483647, Start::refuse_in_use}},
         Start::accept,
         {{kInfo, "Connecting to IBKR at @ (client_id=2147483647)"},
          {kWarn, "Client ID 2147483647 in use, trying -2147483648"},
          {kInfo, "Connecting to IBKR at @ (client_id=-2147483648, retry 2/10)"},
          {kWarn,
           "Connected with alternate client_id=-2147483648 (original 2147483647 was in use)"}},
         {"2147483647", "-2147483648"},
         -2147483648,
         ""},
        {"every id refused: ten attempts, the last error returned",
         7,
         {},
         Start::refuse_in_use,
         {{kInfo, "Connecting to IBKR at @ (client_id=7)"},
          {kWarn, "Client ID 7 in use, trying 8"},
          {kInfo, "Connecting to IBKR at @ (client_id=8, retry 2/10)"},
          {kWarn, "Client ID 8 in use, trying 9"},
          {kInfo, "Connecting to IBKR at @ (client_id=9, retry 3/10)"},
          {kWarn, "Client ID 9 in use, trying 10"},
          {kInfo, "Connecting to IBKR at @ (client_id=10, retry 4/10)"},
          {kWarn, "Client ID 10 in use, trying 11"},
          {kInfo, "Connecting to IBKR at @ (client_id=11, retry 5/10)"},
          {kWarn, "Client ID 11 in use, trying 12"},
          {kInfo, "Connecting to IBKR at @ (client_id=12, retry 6/10)"},
          {kWarn, "Client ID 12 in use, trying 13"},
          {kInfo, "Connecting to IBKR at @ (client_id=13, retry 7/10)"},
          {kWarn, "Client ID 13 in use, trying 14"},
          {kInfo, "Connecting to IBKR at @ (client_id=14, retry 8/10)"},
          {kWarn, "Client ID 14 in use, trying 15"},
          {kInfo, "Connecting to IBKR at @ (client_id=15, retry 9/10)"},
          {kWarn, "Client ID 15 in use, trying 16"},
          {kInfo, "Connecting to IBKR at @ (client_id=16, retry 10/10)"}},
         {"7", "8", "9", "10", "11", "12", "13", "14", "15", "16"},
         std::nullopt,
         in_use},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and gateway are new for each case, so lines and recorded messages from an earlier
        // case cannot mix into this one.
        ibkr_test::LogRecording log;
        GatewayOptions options;
        options.start = c.otherwise;
        FakeGateway gateway(options);
        // The behaviours have to be in place before the first attempt, which starts inside
        // block_on below.
        for (const auto& [id, start] : c.starts) {
            gateway.set_start(id, start);
        }
        auto result = block_on(
            [&] { return connect_with_client_id_retry(args_for(gateway.port(), c.base)); });

        EXPECT_EQ(log.lines(), with_address(c.lines, gateway.address()));
        std::vector<std::string> ids_sent;
        // Each attempt that reaches the gateway sends one such message with its client ID in field
        // 2, so the list shows the IDs really used, in order, apart from what the log says.
        for (const auto& start_api : gateway.received("71")) {
            ids_sent.push_back(start_api.fields.at(2));
        }
        EXPECT_EQ(ids_sent, c.ids_sent);
        if (c.connected) {
            // A fatal check, because the lines below dereference the result; on failure the error
            // text is printed and the remaining cases do not run.
            ASSERT_TRUE(result) << result.error().display();
            EXPECT_EQ((*result)->client_id(), *c.connected);
            EXPECT_TRUE((*result)->is_open());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().display(), c.error);
        }
    }
}

TEST(ConnectWithClientIdRetry, GivesUpAtOnceWhenNothingListens) {
    std::uint16_t port = 0;
    {
        // The gateway lives only inside this block: its port is read while it listens, and after
        // the block nothing answers there.
        FakeGateway gone;
        port = gone.port();
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ibkr_test::LogRecording log;
    auto result = block_on([&] { return connect_with_client_id_retry(args_for(port, 1100)); });
    // A single line means one attempt: no warning about the ID and no second "Connecting" line.
    EXPECT_EQ(log.lines(),
              (Lines{{kInfo, "Connecting to IBKR at " + address + " (client_id=1100)"}}));

    // The error is the client's own, word for word.
    auto direct = block_on([&] { return platform::tws::connect(address, 1100); });
    // Both calls must have failed before their errors can be read. Comparing with a direct connect
    // avoids writing out a text that may depend on the system.
    ASSERT_FALSE(result);
    ASSERT_FALSE(direct);
    EXPECT_EQ(result.error().display(), direct.error().display());
}

TEST(ConnectWithClientIdRetry, RetriesOnTheThreeTextsOnlyAsWritten) {
    // The match is on parts of the text and is case-sensitive. "order 1326 was rejected" counts
    // because 1326 contains 326, while "32 6" does not, and "Already in use" and "Early EOF" fail
    // on their capitals. An empty text is not retried.
    const std::pair<std::string, bool> cases[] = {
        {"error 326: Unable to connect as the client id is already in use.", true},
        {"order 1326 was rejected", true},  // about something else: still retried
        {"the client id is already in use", true},
        {"the gateway closed the connection during start-up (early eof)", true},
        {"Already in use", false},
        {"Early EOF", false},
        {"32 6", false},
        {"cannot connect to the gateway: Connection refused", false},
        {"", false},
    };
    for (const auto& [text, retried] : cases) {
        // The text is printed in quotes on failure, so that the empty case can still be
        // recognised.
        EXPECT_EQ(is_retryable_connect_failure(text), retried) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace orlith::ibkr
