// Numbers under a locale whose decimal separator is a comma, as GTK sets the C locale from the
// user's environment (LANG=de_DE.UTF-8): the gateway's prices and sizes read, and the page's
// JSON is written, exactly as in the "C" locale. The test builds the locale with localedef into
// a folder of its own, so it needs no locale installed on the machine.
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace commands_test {
namespace {

using test_support::Send;

class CommaDecimalLocale : public GatewayTest {
  protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/velmora-locale-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        locales_ = folder;
        const auto command = "localedef -i de_DE -f UTF-8 " + locales_ + "/de_DE.UTF-8 2>&1";
        // localedef exits with 1 when it only warns; the locale is then written all the same.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
        setenv("LOCPATH", locales_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("LOCPATH");
        std::filesystem::remove_all(locales_);
    }

    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the generated locale";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override {
        GatewayTest::TearDown();
        std::setlocale(LC_ALL, "C");
    }

    static inline std::string locales_;
};

TEST_F(CommaDecimalLocale, PricesAndSizesReadAndAreWrittenAsInTheCLocale) {
    const auto v = gateway_.server_version();
    // Exponents out of the double range take the slow reading path: a price that rounds to 0,
    // one that rounds to infinity (the page gets null), and a size that rounds to 0, which
    // deletes nothing and inserts nothing.
    gateway_.on_market_depth({Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "1.5e-400", "100")},
                              Send{gw::depth_l2(v, "$id", 1, "ARCA", 0, 1, "0.5", "1.5e-400")},
                              Send{gw::depth_l2(v, "$id", 0, "NSDQ", 0, 0, "2.5e400", "100")},
                              Send{gw::depth_l2(v, "$id", 1, "EDGX", 0, 0, "100", "0.5e1")}});
    gateway_.on_tick_by_tick({Send{gw::trade("$id", 80000, "0.5", "2.5e1", 0, "IEX", "")}});
    setup();
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    ASSERT_TRUE(page_.app->wait_for("trade-update", 1));
    EXPECT_EQ(page_.app->entries("trade-update"),
              std::vector<std::string>{
                  R"(trade-update {"time":"22:13:20","price":0.5,"size":25,"exchange":"IEX"})"});
    const std::string book =
        R"(depth-update {"bids":[{"price":0.0,"total_size":100,"exchanges":[["IEX",100]]}],)"
        R"("asks":[{"price":100.0,"total_size":5,"exchanges":[["EDGX",5]]},)"
        R"({"price":null,"total_size":100,"exchanges":[["NSDQ",100]]}],)"
        R"("spread":100.0,"best_bid":0.0,"best_ask":100.0,"update_count":4})";
    EXPECT_TRUE(eventually([&] {
        const auto updates = page_.app->entries("depth-update");
        return !updates.empty() && updates.back() == book;
    })) << testing::PrintToString(page_.app->entries("depth-update"));
}

}  // namespace
}  // namespace commands_test
