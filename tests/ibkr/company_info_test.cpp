/*
 * Checks how a company lookup turns the gateway's answers into a value and a log line. A table
 * pairs each symbol with a scripted answer; all scripts are registered on one fake gateway, then
 * each symbol is fetched over the same client and its result and log are compared. At the end the
 * requests that the gateway recorded are checked too.
 */
#include "orlith/ibkr/company_info.hpp"

#include "ibkr_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orlith::ibkr {
namespace {

using ibkr_test::kInfo;
using ibkr_test::kWarn;
using ibkr_test::Lines;
using platform::async::block_on;
using test_support::FakeGateway;
using test_support::Fields;
using test_support::Script;
using test_support::Send;
namespace gw = test_support::gateway;

TEST(FetchCompanyInfo, TakesTheFirstEntryAndTurnsFailuresIntoNoInformation) {
    FakeGateway gateway;
    const auto v = gateway.server_version();
    const auto client = ibkr_test::connect_client(gateway);
    ibkr_test::LogRecording log;
    struct Case {
        std::string symbol;
        Script script;
        std::optional<CompanyInfo> info;
        ibkr_test::Line line;
    };
    // ABAT gets two entries and the second is dropped; BARE shows that empty fields still count as
    // information. NONE and BAD both give no value, and only the warning tells an empty answer
    // from an error.
    const std::vector<Case> cases = {
        {"ABAT",
         {Send{gw::contract_data(v, "$id",
                                 {"ABAT", "AMERICAN BATTERY TECHNOLOGY CO", "Industrial",
                                  "Environmental Control", "Recycling"})},
          Send{gw::contract_data(v, "$id", {"ABAT", "ABAT HOLDINGS", "Financial", "Banks", ""})},
          Send{gw::contract_data_end("$id")}},
         CompanyInfo{"AMERICAN BATTERY TECHNOLOGY CO", "Industrial", "Environmental Control"},
         {kInfo, "ABAT: AMERICAN BATTERY TECHNOLOGY CO | Industrial / Environmental Control"}},
        {"BARE",
         {Send{gw::contract_data(v, "$id", {"BARE", "BARE CO", "", "", ""})},
          Send{gw::contract_data_end("$id")}},
         CompanyInfo{"BARE CO", "", ""},
         {kInfo, "BARE: BARE CO |  / "}},
        {"NONE",
         {Send{gw::contract_data_end("$id")}},
         std::nullopt,
         {kWarn, "No contract details found for NONE"}},
        {"BAD",
         {Send{gw::error(v, "$id", 200, gw::kNoSecurityDefinition)}},
         std::nullopt,
         {kWarn,
          "Failed to fetch contract details for BAD: error 200: No security definition has been "
          "found for the request"}},
    };
    for (const auto& c : cases) {
        gateway.on_contract_details(c.symbol, c.script);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        // The recording is shared by the cases, so it is emptied for each; the comparison below
        // then allows exactly one line per fetch.
        log.clear();
        const auto info = block_on([&] { return fetch_company_info(client, c.symbol); });
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(log.lines(), Lines{c.line});
    }

    // One request per case also shows that neither the empty answer nor the error was asked again.
    const auto requests = gateway.received("9");
    ASSERT_EQ(requests.size(), cases.size());
    // Field 2 is compared with itself, so the request id may be any value while the other fields
    // are fixed.
    EXPECT_EQ(requests[0].fields,
              (Fields{"9", "8", requests[0].fields.at(2), "0", "ABAT", "STK", "", "0", "", "",
                      "SMART", "", "USD", "", "", "0", "", "", ""}));
}

}  // namespace
}  // namespace orlith::ibkr
