// The page's facts that depend on the engine, checked in the engine users see: WebKitGTK in
// the real window. The page tests check the same in Chromium, the quicker first pass.
#include "driven_app.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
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

// The fonts the theme asks for resolve to a monospaced face at every size it uses, as the
// columns of digits need.
TEST_F(PageInWebKit, TextIsMonospacedAtEverySize) {
    auto& app = open();
    const auto proportional = app.page().execute(R"(
        const canvas = document.createElement("canvas").getContext("2d");
        return ["body", "#tob-bid", "#tas-header", "#connect-btn", "#symbol-input"].filter((sel) => {
            canvas.font = getComputedStyle(document.querySelector(sel)).font;
            return canvas.measureText("iiiiii").width !== canvas.measureText("WWWWWW").width;
        });
    )");
    EXPECT_EQ(proportional, Json::array());
}

// The fixed layouts share the width out as the column widths say: the ladder's add up to 94 %,
// the rest shared in proportion; the tape's to 100 %.
TEST_F(PageInWebKit, ColumnWidthsFollowTheirShares) {
    auto& app = open();
    const auto off = app.page().execute(R"(
        const check = (table, shares) => {
            const cells = [...document.querySelectorAll(table + " thead th")];
            const width = document.querySelector(table).clientWidth;
            const total = shares.reduce((a, b) => a + b, 0);
            return cells.map((c, i) => [table, i, c.getBoundingClientRect().width, width * shares[i] / total])
                .filter(([, , got, want]) => Math.abs(got - want) > 1);
        };
        return [...check("#book-table", [14, 12, 18, 6, 18, 12, 14]), ...check("#tas-table", [30, 28, 22, 20])];
    )");
    EXPECT_EQ(off, Json::array()) << "[table, column, width, expected]";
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

// The depth keys away from the symbol box, main keyboard and keypad; in the box they are text.
TEST_F(PageInWebKit, DepthKeysChangeTheDepthOutsideTheSymbolBoxOnly) {
    auto& app = open();
    ASSERT_TRUE(app.click("#book-container"));
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"minus", "6"}, {"equal", "7"}, {"plus", "8"}, {"KP_Add", "9"}, {"KP_Subtract", "8"}};
    for (const auto& [key, depth] : steps) {
        app.press(key);
        EXPECT_TRUE(eventually_holds([&] { return app.text("#depth-value") == depth; }))
            << key << ": " << app.text("#depth-value");
    }
    ASSERT_TRUE(app.click("#symbol-input"));
    app.press("plus minus");
    EXPECT_TRUE(eventually_holds([&] { return app.property("#symbol-input", "value") == "+-"; }))
        << app.property("#symbol-input", "value");
    EXPECT_EQ(app.text("#depth-value"), "8");
}

// The header and the top-of-book row stay pinned while a long ladder scrolls under them.
TEST_F(PageInWebKit, HeaderAndTopOfBookStayPinnedWhileTheLadderScrolls) {
    const auto v = gateway_.server_version();
    test_support::Script book;
    for (int i = 0; i < 30; ++i) {
        for (const auto& [mm, side, price] : {std::tuple{"IEX", 1, 3.45 - 0.01 * i}, std::tuple{"ARCA", 1, 3.45 - 0.01 * i},
                                              std::tuple{"NSDQ", 0, 3.46 + 0.01 * i}}) {
            book.push_back(test_support::Send{test_support::gateway::depth_l2(
                v, "$id", i, mm, 0, side, fmt::format("{:.2f}", price), "100")});
        }
    }
    gateway_.on_market_depth(book);
    auto& app = start({"ABAT", "--ibkr-rows", "30", "--depth", "30", "--port", std::to_string(gateway_.port())});
    ASSERT_TRUE(eventually_holds([&] { return app.rows("#book-body").size() >= 30; }))
        << app.rows("#book-body").size();
    std::ifstream file(PINNED_PROBE);
    const std::string probe = "return (" + std::string(std::istreambuf_iterator<char>(file), {}) +
                              ")(arguments[0]);";
    const auto at_rest = app.page().execute(probe, Json::array({0}));
    EXPECT_EQ(at_rest["owners"], Json::array({"thead", "tob-body"}));
    EXPECT_GE(at_rest["firstRowTop"].get<double>(), at_rest["tobBottom"].get<double>())
        << "the first level is not hidden under the top-of-book row";
    const auto scrolled = app.page().execute(probe, Json::array({100}));
    EXPECT_EQ(scrolled["owners"], Json::array({"thead", "tob-body"}))
        << "no book row shows between or above the pinned rows";
    EXPECT_EQ(scrolled["scrolled"], 100);
    EXPECT_EQ(scrolled["tobTop"], 24);
    EXPECT_LT(scrolled["firstRowTop"].get<double>(), 0);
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
