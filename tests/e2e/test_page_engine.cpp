// The page's facts that depend on the engine, checked in the engine users see: WebKitGTK in
// the real window. The page tests check the same in Chromium, the quicker first pass.
#include "driven_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

class PageInWebKit : public DrivenAppTest {
  protected:
    // The window as it opens without a symbol, once its page has asked for the state.
    DrivenApp& open() {
        auto& app = start(at_gateway());
        EXPECT_TRUE(eventually_holds([&] {
            return app.page().execute("return document.activeElement.id").get<std::string>() ==
                   "symbol-input";
        }));
        return app;
    }
};

// The same table as the page tests' in Chromium.
TEST_F(PageInWebKit, ComputedStylesAreTheDarkTheme) {
    auto& app = open();
    std::ifstream file(COMPUTED_STYLE_TABLE);
    const auto table = Json::parse(file);
    const auto actual = app.page().execute(R"(
        return arguments[0].map(([sel, prop]) =>
            [sel, prop, getComputedStyle(document.querySelector(sel))[prop]]);
    )",
                                           Json::array({table}));
    EXPECT_EQ(actual, table);
}

// A double-click selects a word wherever selection is not switched off.
TEST_F(PageInWebKit, ADoubleClickSelectsNoTextOutsideTheSymbolBox) {
    auto& app = open();
    for (const std::string place : {"#tas-header", "#update-count", "#tob-bid", "#status-text"}) {
        SCOPED_TRACE(place);
        ASSERT_TRUE(app.double_click(place));
        EXPECT_EQ(app.page().execute("return getSelection().toString()"), "");
    }
}

// Every tape row is 20 px high and lies on whole pixels, so two renders of the same tape give
// the same pixels. WebKit's collapsed borders once made rows 20 or 21 px from run to run.
TEST_F(PageInWebKit, TapeRowsAreTwentyPixelsHighEveryOne) {
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});
    ASSERT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    test_support::Script trades;
    for (int i = 0; i < 60; ++i) {
        trades.push_back(test_support::Send{test_support::gateway::trade(
            "$id", 80000 + i, i % 3 == 0 ? "3.46" : "3.45", std::to_string(100 + i), 0, "IEX", "")});
    }
    gateway_.send(1, trades, trades_request(1));
    ASSERT_TRUE(eventually_holds([&] { return app.rows("#tas-body").size() == 60; }));
    const auto rows = app.page().execute(R"(
        const rows = [...document.querySelectorAll("#tas-body tr")];
        const first = rows[0].getBoundingClientRect().top;
        return rows.map((r, i) => {
            const box = r.getBoundingClientRect();
            return [box.height, box.top - first - 20 * i];
        }).filter(([height, drift]) => height !== 20 || drift !== 0);
    )");
    EXPECT_EQ(rows, Json::array()) << "[height, offset from its place] of the rows that are off";
}

}  // namespace
}  // namespace e2e
