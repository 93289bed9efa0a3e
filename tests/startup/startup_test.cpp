/*
 * Checks which options a command line yields and what the process prints at start-up. The option
 * tests call read_options directly and compare whole records with fallback_args. The output tests
 * run in a forked child, because the log output can be installed only once per process; the
 * captured streams and the exit code carry the result back. start_up keeps a fixed order:
 * NO_COLOR, log output, options, start line.
 */
#include "startup.hpp"

#include "child_process.hpp"
#include "log_text.hpp"
#include "platform/log/log.hpp"
#include "print_args.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orlith::args::Args;
using orlith_gui::app::fallback_args;
using orlith_gui::app::read_options;

TEST(Fallback, IsTheDefaultRecordWithoutSymbol) {
    // The other tests compare against fallback_args() itself, so a changed default shows up only
    // here.
    const Args expected{std::nullopt, "127.0.0.1", 30401, 1100, 10, 7};
    EXPECT_EQ(fallback_args(), expected);
    const std::vector<std::string> program_only = {"velmora"};
    EXPECT_EQ(read_options(program_only), expected);
    EXPECT_EQ(read_options({}), expected);  // a process started without even its name
}

TEST(ReadOptions, FallsBackAsAWholeOnAnyParseError) {
    Args with_symbol = fallback_args();
    with_symbol.symbol = "abat";
    Args with_port = with_symbol;
    with_port.port = 7497;
    // Only the first two cases parse. The others mix bad values (70000 is above the 16-bit limit
    // of 65535), flags such as --help, a missing value and a byte that is not UTF-8, and all give
    // the same record.
    const std::vector<std::pair<std::vector<std::string>, Args>> cases = {
        {{"velmora", "abat"}, with_symbol},
        {{"velmora", "--port", "7497", "abat"}, with_port},
        {{"velmora", "abat", "--port", "70000"}, fallback_args()},  // the symbol is lost too
        {{"velmora", "abat", "--help"}, fallback_args()},
        {{"velmora", "-h"}, fallback_args()},
        {{"velmora", "--version"}, fallback_args()},
        {{"velmora", "abat", "--bogus"}, fallback_args()},
        {{"velmora", "abat", "msft"}, fallback_args()},
        {{"velmora", "abat", "--depth"}, fallback_args()},
        {{"velmora", "abat", "--port", "0x10"}, fallback_args()},
        {{"velmora", "\xff"}, fallback_args()},
    };
    for (const auto& [words, expected] : cases) {
        EXPECT_EQ(read_options(words), expected) << testing::PrintToString(words);
    }
}

// Steps 1 to 4 in a child, with NO_COLOR as given (nullptr: unset). The exit code says
// whether the options came out as the fallback.
test_support::ChildResult start_up(const char* no_color, std::vector<std::string> words) {
    return test_support::run_in_child([&] {
        if (no_color != nullptr) {
            setenv("NO_COLOR", no_color, 1);
        } else {
            unsetenv("NO_COLOR");
        }
        // Exit code 2 keeps a failed install apart from 1, a wrong option record.
        if (!orlith_gui::app::set_up_log_output()) {
            return 2;
        }
        const Args args = read_options(words);
        orlith_gui::app::write_start_line();
        // A gtest expectation failing in the child would be lost with it, so the comparison
        // travels back as the exit code.
        return args == fallback_args() ? 0 : 1;
    });
}

TEST(StartLine, IsTheOnlyOutputEvenOnHelpOrABadOption) {
    const std::string plain =
        "<time>  INFO orlith_gui: Starting Velmora desktop application (WebKitGTK host)\n";
    const std::string coloured =
        "\x1b[2m<time>\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2morlith_gui:\x1b[0m Starting Velmora "
        "desktop application (WebKitGTK host)\n";
    struct Case {
        const char* no_color;
        std::vector<std::string> words;
        bool colours;
    };
    // Unset, empty and non-UTF-8 values of NO_COLOR leave the colours on; "1" turns them off.
    const Case cases[] = {
        {nullptr, {"velmora", "--help"}, true},
        {"", {"velmora", "-h"}, true},
        {"1", {"velmora", "--bogus"}, false},
        {"\xff", {"velmora", "ABAT", "--port", "70000"}, true},
    };
    for (const auto& c : cases) {
        const auto child = start_up(c.no_color, c.words);
        EXPECT_EQ(child.exit_code, 0) << testing::PrintToString(c.words);
        EXPECT_EQ(test_support::mask_stamps(child.out), c.colours ? coloured : plain);
        EXPECT_EQ(child.err, "");
    }
}

TEST(RunApp, EndsWith101WhenTheLogOutputIsAlreadyInstalled) {
    const auto child = test_support::run_in_child([] {
        // Takes the process's one log output first, so that the set-up inside run_app must fail. A
        // failure here returns 2, which cannot pass for the expected 101.
        if (!platform::log::install_stdout(false)) {
            return 2;
        }
        char program[] = "velmora";
        char* argv[] = {program, nullptr};
        return orlith_gui::app::run_app(1, argv);
    });
    EXPECT_EQ(child.exit_code, 101);
    EXPECT_EQ(child.out, "");  // no start line
    EXPECT_TRUE(child.err.starts_with("velmora: unable to set up the log output: ")) << child.err;
    EXPECT_TRUE(child.err.ends_with("\n"));
}

}  // namespace
