/*
 * Checks log output from the formatted line up to the shared loggers. The layout tests hand the
 * formatter messages with fixed times, so whole lines can be compared exactly. Standard output is
 * tested in child processes, because its sink installs once per process; the child reports by exit
 * code and its output is compared with the stamps masked. The last test logs from several threads
 * in this process and takes its recording sink out again.
 */
#include "platform/log/log.hpp"

#include "child_process.hpp"
#include "log_text.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using namespace std::string_literals;
using spdlog::level::level_enum;

// Builds the message by hand, without a logger, so that the time is the caller's and not the
// clock's. The target goes in as the logger name. The buffer is copied by pointer and size because
// it has no terminating zero.
std::string format_line(bool colours, sys_time<nanoseconds> time, level_enum level,
                        std::string_view target, std::string_view message) {
    const spdlog::details::log_msg msg(time_point_cast<spdlog::log_clock::duration>(time),
                                       spdlog::source_loc{}, target, level, message);
    spdlog::memory_buf_t out;
    platform::log::LineFormatter(colours).format(msg, out);
    return std::string(out.data(), out.size());
}

// One input and the complete line expected for it, newline included.
struct LayoutCase {
    bool colours;
    sys_time<nanoseconds> time;
    level_enum level;
    std::string_view target;
    std::string expected;
};

TEST(LineFormatter, WritesTheExactLayout) {
    const auto evening = sys_days{2026y / 12 / 20} + 18h + 59min + 2s + 290034us;
    // Microseconds are cut, not rounded: 999 ns more must not show.
    const auto late = sys_days{2026y / 12 / 20} + 18h + 59min + 2s + 290034us + 999ns;
    // One microsecond after midnight shows that the fraction is padded with zeros to six digits:
    // ".000001".
    const auto leap_day = sys_days{2024y / 2 / 29} + 1us;
    // Level names are right-aligned to five characters, hence the two spaces before INFO and WARN
    // and the single one before ERROR. With colours the padding lies inside the coloured part.
    // Critical has no name of its own and is written as ERROR.
    const LayoutCase cases[] = {
        {false, evening, level_enum::info, "orlith_gui",
         "2026-12-20T18:59:02.290034Z  INFO orlith_gui: message\n"},
        {false, late, level_enum::info, "orlith_gui",
         "2026-12-20T18:59:02.290034Z  INFO orlith_gui: message\n"},
        {false, leap_day, level_enum::warn, "orlith::ibkr",
         "2024-02-29T00:00:00.000001Z  WARN orlith::ibkr: message\n"},
        {false, evening, level_enum::err, "Gtk",
         "2026-12-20T18:59:02.290034Z ERROR Gtk: message\n"},
        {false, evening, level_enum::critical, "x",
         "2026-12-20T18:59:02.290034Z ERROR x: message\n"},
        {false, evening, level_enum::debug, "x", "2026-12-20T18:59:02.290034Z DEBUG x: message\n"},
        {false, evening, level_enum::trace, "x", "2026-12-20T18:59:02.290034Z TRACE x: message\n"},
        {true, evening, level_enum::info, "orlith_gui",
         "\x1b[2m2026-12-20T18:59:02.290034Z\x1b[0m \x1b[32m INFO\x1b[0m "
         "\x1b[2morlith_gui:\x1b[0m message\n"},
        {true, leap_day, level_enum::err, "orlith::ibkr",
         "\x1b[2m2024-02-29T00:00:00.000001Z\x1b[0m \x1b[31mERROR\x1b[0m "
         "\x1b[2morlith::ibkr:\x1b[0m message\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(c.colours, c.time, c.level, c.target, "message"), c.expected);
    }
}

TEST(LineFormatter, EscapesEveryControlCharacterAndKeepsTheRestAsGiven) {
    const auto time = sys_days{2026y / 1 / 2} + 3h + 4min + 5s;
    struct Case {
        std::string message;
        std::string written;
    };
    // Neighbours mark the edges of the escaped ranges: U+009F is escaped but U+00A0 is not, U+2028
    // is but U+200F is not. The s suffix on the "nul" case keeps the text from ending at its zero
    // byte. The split literals keep the letter c from being read as another hex digit of the \x
    // escape before it. In the last case the cut-off e2 80 gives one U+FFFD, while ff, ed, a0 and
    // 80 give one each.
    const Case cases[] = {
        // Printable text, format braces, backslashes, letters and U+FFFD stay as they are.
        {"a: {} 100% \\n \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "a: {} 100% \\n \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        // A forged second line and a terminal escape.
        {"x\n2026-01-01T00:00:00.000000Z ERROR orlith::ibkr: forged line\x1b[31m",
         "x\\n2026-01-01T00:00:00.000000Z ERROR orlith::ibkr: forged line\\u{1b}[31m"},
        {"cr\rtab\tend", "cr\\rtab\\tend"},
        {"nul\0bel\x07us\x1f"s, "nul\\u{0}bel\\u{7}us\\u{1f}"},
        {"del\x7f", "del\\u{7f}"},
        // C1, as UTF-8: NEL, CSI and APC.
        {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0", "\\u{80}\\u{85}\\u{9b}\\u{9f}\xc2\xa0"},
        // Bidirectional embeddings, overrides and isolates; the line and paragraph separators.
        {"\xe2\x80\xaa\xe2\x80\xae|\xe2\x81\xa6\xe2\x81\xa9|\xe2\x80\xa8\xe2\x80\xa9|\xe2\x80\x8f",
         "\\u{202a}\\u{202e}|\\u{2066}\\u{2069}|\\u{2028}\\u{2029}|\xe2\x80\x8f"},
        // Ill-formed UTF-8: one U+FFFD per maximal subpart; a raw C1 byte is not a character.
        {"a\x9b[31mb\xe2\x80"
         "c\xff\xed\xa0\x80",
         "a\xef\xbf\xbd[31mb\xef\xbf\xbd"
         "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(false, time, level_enum::info, "t", c.message),
                  "2026-01-02T03:04:05.000000Z  INFO t: " + c.written + "\n");
        // With colours on too: the formatter's own escapes are the only ones.
        EXPECT_EQ(
            format_line(true, time, level_enum::info, "t", c.message),
            "\x1b[2m2026-01-02T03:04:05.000000Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m " +
                c.written + "\n");
    }
    // The target comes from GLib's log domains too.
    EXPECT_EQ(format_line(false, time, level_enum::warn, "Gtk\n\x1b[1m", "m"),
              "2026-01-02T03:04:05.000000Z  WARN Gtk\\n\\u{1b}[1m: m\n");
}

TEST(ColoursWanted, FollowsNoColor) {
    struct Case {
        const char* value;
        bool colours;
    };
    // The ill-formed values include one that starts well: "1\xc3" has a valid first character but
    // ends inside a sequence, and the value as a whole is disregarded.
    const Case cases[] = {
        {nullptr, true},  // unset
        {"", true},       // empty
        {"1", false},     // any non-empty text turns them off ...
        {"0", false},     // ... whatever it says
        {"false", false}, {"\xc3\xa9", false},
        {"\xff", true},  // not valid UTF-8: colours stay on
        {"1\xc3", true},  {"\xed\xa0\x80", true},
    };
    for (const auto& c : cases) {
        // A null value is printed as "unset", since a std::string can't be built from a null
        // pointer.
        EXPECT_EQ(platform::log::colours_wanted(c.value), c.colours)
            << (c.value ? testing::PrintToString(std::string(c.value)) : "unset");
    }
}

// Installs the standard-output sink and writes lines at every level, a DEBUG line also
// through a logger lowered on purpose. Exit codes tell which step went wrong.
int write_through_stdout(bool colours) {
    // This sink has no level check in the way of the count below: it shows what the loggers passed
    // on, whatever standard output then does with it.
    auto recorder = std::make_shared<test_support::RecordingSink>();
    platform::log::add_sink(recorder);
    if (!platform::log::install_stdout(colours)) {
        return 10;
    }
    const auto gui = platform::log::get("orlith_gui");
    const auto ibkr = platform::log::get("orlith::ibkr");
    // These two must stop at the logger, whose level is still above them. If either got through,
    // the count below would be more than 4.
    gui->trace("trace line");
    gui->debug("debug line");
    gui->info("first");
    ibkr->warn("second");
    ibkr->error("third");
    // Lowering the logger lets the next DEBUG line through to the sinks, which leaves the
    // standard-output sink as the only place that can hold it back.
    gui->set_level(level_enum::debug);
    gui->debug("lowered debug line");
    gui->set_level(level_enum::info);
    // The lowered line did reach the sinks: standard output left it out itself.
    if (recorder->lines().size() != 4) {
        return 11;
    }
    // Both calls must be refused, whichever colour setting the first installation used.
    if (platform::log::install_stdout(false) || platform::log::install_stdout(true)) {
        return 12;
    }
    return 0;
}

TEST(StdoutOutput, WritesInfoAndAboveOnlyAndInstallsOnce) {
    const std::string plain =
        "<time>  INFO orlith_gui: first\n"
        "<time>  WARN orlith::ibkr: second\n"
        "<time> ERROR orlith::ibkr: third\n";
    const std::string coloured =
        "\x1b[2m<time>\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2morlith_gui:\x1b[0m first\n"
        "\x1b[2m<time>\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2morlith::ibkr:\x1b[0m second\n"
        "\x1b[2m<time>\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2morlith::ibkr:\x1b[0m third\n";
    // Each setting gets its own child, since a second installation in the same process would be
    // refused.
    for (const bool colours : {false, true}) {
        const auto child =
            test_support::run_in_child([&] { return write_through_stdout(colours); });
        // A code of 10, 11 or 12 names the step that failed: installing, counting the recorded
        // lines, or refusing a second installation.
        EXPECT_EQ(child.exit_code, 0) << "colours " << colours;
        EXPECT_EQ(test_support::mask_stamps(child.out), colours ? coloured : plain);
        EXPECT_EQ(child.err, "");
    }
}

TEST(Loggers, AreSharedPerTargetAcrossThreads) {
    auto recorder = std::make_shared<test_support::RecordingSink>();
    platform::log::add_sink(recorder);
    // Fewer targets than threads, so that several threads ask for the same logger at once: threads
    // 0, 3 and 6 share "shared::a", 1, 4 and 7 "shared::b", 2 and 5 "shared::c".
    const std::vector<std::string> targets = {"shared::a", "shared::b", "shared::c"};
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so no lock is needed.
    std::vector<std::shared_ptr<spdlog::logger>> seen(8);
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            seen[t] = platform::log::get(targets[t % targets.size()]);
            for (int i = 0; i < 50; ++i) {
                seen[t]->info("line {}", i);
            }
        });
    }
    // Joining comes before anything is read: until then the elements of seen and the line count
    // may still change.
    for (auto& th : threads) {
        th.join();
    }
    platform::log::remove_sink(recorder);
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // Compares pointers: a later call must return the very logger the thread got, not another
        // one of the same name.
        EXPECT_EQ(seen[t], platform::log::get(targets[t % targets.size()]));
        EXPECT_EQ(seen[t]->name(), targets[t % targets.size()]);
    }
    // 8 threads with 50 lines each make 400; a lost or doubled line would change the count.
    EXPECT_EQ(recorder->lines().size(), seen.size() * 50);
    // The logger existed before the sink was removed, so this shows that removal also reaches
    // loggers already handed out: the count stays at 400.
    platform::log::get("shared::a")->info("after removal");
    EXPECT_EQ(recorder->lines().size(), seen.size() * 50);
}

}  // namespace
