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

}  // namespace
}  // namespace e2e
