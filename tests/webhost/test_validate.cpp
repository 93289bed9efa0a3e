/*
 * Exercises check_context from both sides: a valid Context must yield an index that answers
 * permission queries, and a Context spoiled in one way must yield an error containing a given
 * phrase. Both tests start from good_context, so that fixture has to stay valid, or a case could
 * fail over a fault it did not introduce.
 */
#include "validate.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace platform::webhost::detail {
namespace {

class NoAssets final : public AssetProvider {
  public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override {
        return std::nullopt;
    }
    std::vector<AssetEntry> entries() const override { return {}; }
    std::vector<CspSource> policy_hashes(std::string_view) const override { return {}; }
};

Context good_context() {
    Context c;
    c.identity = {"App", "1.2.3", {1, 2, 3}, "org.example.app"};
    WindowConfig w;
    w.label = "main";
    w.min_inner_size = Size{100, 100};
    w.max_inner_size = Size{2000, 2000};
    c.windows = {w};
    c.permissions = {{"main", {"main"}, {"core:default"}}};
    // 2 x 2 pixels at 4 bytes each need 16 bytes; the icon case drops one, leaving 15.
    c.icon = Icon{2, 2, std::vector<std::uint8_t>(16, 255)};
    c.assets = std::make_shared<NoAssets>();
    return c;
}

TEST(CheckContext, AcceptsAGoodContext) {
    auto index = check_context(good_context());
    ASSERT_TRUE(index) << index.error();
    EXPECT_TRUE(index->allows("main", HostOp::app_name));
}

TEST(CheckContext, NamesTheFirstFault) {
    struct Case {
        const char* fault;
        std::function<void(Context&)> spoil;
    };
    const Case cases[] = {
        {"version", [](Context& c) { c.identity.version = "1.2"; }},
        {"identifier", [](Context& c) { c.identity.identifier.clear(); }},
        {"asset provider", [](Context& c) { c.assets = nullptr; }},
        {"icon", [](Context& c) { c.icon->rgba.pop_back(); }},
        {"empty label", [](Context& c) { c.windows[0].label.clear(); }},
        {"used twice", [](Context& c) { c.windows.push_back(c.windows[0]); }},
        {"size that is not positive",
         [](Context& c) {
             // One zero dimension is enough to be rejected, even with the other at 600.
             c.windows[0].inner_size = {0, 600};
         }},
        {"maximum size below",
         [](Context& c) {
             // The fixture's minimum is 100 x 100, so 50 falls below it while 2000 does not.
             c.windows[0].max_inner_size = Size{50, 2000};
         }},
        {"unknown permission",
         [](Context& c) { c.permissions[0].permissions.push_back("tray:default"); }},
    };
    for (const auto& c : cases) {
        // Built afresh for each case so that earlier damage cannot carry over.
        auto context = good_context();
        c.spoil(context);
        auto result = check_context(context);
        // Must stop here on unexpected success, because the next line reads the error.
        ASSERT_FALSE(result) << c.fault;
        EXPECT_NE(result.error().find(c.fault), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace platform::webhost::detail
