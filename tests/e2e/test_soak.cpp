// A trading day in minutes: the application, driven through its page, starts runs again and
// again against the fake gateway ("connect" to a new symbol, "set_depth" past the requested
// rows, "disconnect", and the gateway ending the stream under it) and must leave nothing
// behind. After the first 10 cycles its open descriptors and its threads return to their count
// (or below) after every cycle, its resident size and the web process's stay within a few MB
// of their size at cycle 10 (a long run's also over its second half), and the gateway sees
// every connection closed. Runs go quiet after their first rows and trades, as an illiquid
// stock does, so a stopped run's connection must close without waiting for another row.
//
// VELMORA_SOAK_CYCLES sets the number of cycles (50 by default); bench/soak/run.sh runs 500.
#include "driven_app.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using test_support::Close;
using test_support::Send;
namespace gw = test_support::gateway;

constexpr int kBaselineCycle = 10;
constexpr long kRssSlackKb = 5 * 1024;
constexpr long kWebRssSlackKb = 10 * 1024;
constexpr int kFlatCheckCycles = 200;

// A size in kB from /proc/PID/status: "VmRSS:" (resident) or "RssAnon:" (its anonymous part,
// the process's own memory; the rest is mapped library and file pages, which the kernel
// drops and faults back in as memory gets short and code runs again).
long status_kb(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stol(line.substr(field.size()));
    }
    return 0;
}

// The WebKit web process of the window: a child of the application.
pid_t web_process(pid_t app) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const auto comm = stat.substr(open + 1, close - open - 1);
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            parent == app && comm.starts_with("WebKitWebProces"))
            return static_cast<pid_t>(std::stol(stat));
    }
    return -1;
}

// What the descriptors of a process refer to.
std::vector<std::string> descriptor_targets(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code ec;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        targets.push_back(std::filesystem::read_symlink(it->path(), ec).string());
    return targets;
}

// The names of a process's threads.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/task";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::ifstream in(it->path() / "comm");
        std::getline(in, names.emplace_back());
    }
    return names;
}

// The descriptors of a process, but for files below /proc and /sys: WebKit's memory monitor
// opens a handful of those some seconds after start-up and keeps them.
int descriptor_count(pid_t pid) {
    return static_cast<int>(std::ranges::count_if(descriptor_targets(pid), [](const auto& t) {
        return !t.starts_with("/proc/") && !t.starts_with("/sys/");
    }));
}

// The threads of a process, but for GLib's worker pool ("pool-..."), whose threads start on
// demand and end after a while idle.
int thread_count(pid_t pid) {
    return static_cast<int>(std::ranges::count_if(
        thread_names(pid), [](const auto& name) { return !name.starts_with("pool-"); }));
}

// Each distinct text once, with its count when it is more than one, for failure messages.
std::string tally(const std::vector<std::string>& texts) {
    std::map<std::string, int> counts;
    for (const auto& t : texts)
        ++counts[t];
    std::string out;
    for (const auto& [text, count] : counts)
        out += " " + text + (count > 1 ? " x" + std::to_string(count) : "");
    return out;
}

struct Usage {
    int fds = 0;
    int threads = 0;
    long rss_kb = 0;
    long anon_kb = 0;
    long web_rss_kb = 0;
    long web_anon_kb = 0;

    std::string text() const {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "velmora %d fds, %d threads, RSS %.1f MB (anonymous %.1f MB); web process "
                      "RSS %.1f MB (anonymous %.1f MB)",
                      fds, threads, rss_kb / 1024.0, anon_kb / 1024.0, web_rss_kb / 1024.0,
                      web_anon_kb / 1024.0);
        return buf;
    }
};

class Soak : public DrivenAppTest {
  protected:
    Usage usage() const {
        const auto pid = app_->process().pid();
        return {descriptor_count(pid),
                thread_count(pid),
                status_kb(pid, "VmRSS:"),
                status_kb(pid, "RssAnon:"),
                web_ > 0 ? status_kb(web_, "VmRSS:") : 0,
                web_ > 0 ? status_kb(web_, "RssAnon:") : 0};
    }

    // Types the symbol into the box and presses Enter, as a user does.
    void connect(const std::string& symbol) {
        const auto v = gateway_.server_version();
        gateway_.on_contract_details(
            symbol, {Send{gw::contract_data(v, "$id",
                                            gw::Company{symbol, symbol + " HOLDINGS", "Industrial",
                                                        "Machinery", "Tools"})},
                     Send{gw::contract_data_end("$id")}});
        app_->page().execute(
            "const box = document.getElementById('symbol-input'); box.value = arguments[0];"
            "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));",
            {symbol});
        run_started(symbol);
    }

    // Moves the depth slider: past the requested rows while the slider reaches that far, then
    // to depths the rows cover. More rows start the run again, with the last symbol also when
    // no run is on.
    void move_depth() {
        depth_ = rows_ < 50 ? rows_ + 1 : depth_ >= 50 ? 7 : depth_ + 1;
        app_->page().execute(
            "const s = document.getElementById('depth-slider'); s.value = arguments[0];"
            "s.dispatchEvent(new Event('input'));",
            {depth_});
        ASSERT_TRUE(
            eventually_holds([&] { return app_->text("#depth-value") == std::to_string(depth_); }));
        if (depth_ > rows_) {
            rows_ = depth_ + 5;
            ++restarts_;
            run_started(symbol_);
        }
    }

    void disconnect() {
        ASSERT_TRUE(app_->click("#connect-btn"));
        ASSERT_TRUE(shows(disconnected_look())) << testing::PrintToString(toolbar());
    }

    void gateway_closes() {
        gateway_.send(connection_, {Close{}});
        ASSERT_TRUE(shows(disconnected_look())) << testing::PrintToString(toolbar());
    }

    // A new run on the next connection: its requests, its book and trades on the page.
    void run_started(const std::string& symbol) {
        symbol_ = symbol;
        ++connection_;
        ++runs_;
        const auto depth = depth_request(connection_);
        const auto trades = trades_request(connection_);
        ASSERT_GE(depth, 0) << "no depth request on connection " << connection_ << "\n"
                            << app_->diagnostics();
        ASSERT_GE(trades, 0) << "no trade request on connection " << connection_;
        ASSERT_TRUE(shows(connected_look(symbol))) << testing::PrintToString(toolbar());
        const auto v = gateway_.server_version();
        // A book and a tape for every run; the row count differs from the run before, so the
        // page's update count shows this run's book.
        const int rows = 20 + runs_ % 2;
        test_support::Script book;
        for (int i = 0; i < rows; ++i) {
            const int side = i % 2, position = (i / 2) % 5;
            const auto price = std::to_string(side ? 10 - position : 11 + position) + ".25";
            book.push_back(Send{gw::depth_l2(v, "$id", position, "IEX", i < 10 ? 0 : 1, side, price,
                                             std::to_string(100 + i))});
        }
        gateway_.send(connection_, book, depth);
        // Each run's trades have times of their own, so the tape shows when this run's arrived.
        const std::int64_t time = 80000 + 2 * runs_;
        gateway_.send(connection_,
                      {Send{gw::trade("$id", time, "10.25", "100", 0, "IEX", "")},
                       Send{gw::trade("$id", time + 1, "11.25", "50", 0, "ARCA", "")}},
                      trades);
        const auto count = "Updates: " + std::to_string(rows);
        ASSERT_TRUE(eventually_holds([&] { return app_->text("#update-count") == count; }))
            << app_->text("#update-count");
        char last[16];
        std::snprintf(last, sizeof last, "%02d:%02d:%02d|", static_cast<int>(time + 1) / 3600 % 24,
                      static_cast<int>(time + 1) / 60 % 60, static_cast<int>(time + 1) % 60);
        ASSERT_TRUE(eventually_holds([&] {
            const auto tape = app_->rows("#tas-body");
            return !tape.empty() && tape.front().starts_with(last);
        })) << testing::PrintToString(app_->rows("#tas-body"))
            << "\n"
            << app_->diagnostics();
    }

    // Cycle `i`: a run start, sometimes a second one, and its end by the page or the gateway.
    void cycle(int i) {
        std::string symbol = "SK";
        for (int n = i; n > 0; n /= 26)
            symbol += static_cast<char>('A' + n % 26);
        ASSERT_NO_FATAL_FAILURE(connect(symbol));
        if (i % 6 == 0)
            ASSERT_NO_FATAL_FAILURE(connect(symbol + "X"));
        else if (i % 6 == 1 || i % 6 == 4)
            ASSERT_NO_FATAL_FAILURE(move_depth());
        const bool by_page = i % 2 == 0;
        ASSERT_NO_FATAL_FAILURE(by_page ? disconnect() : gateway_closes());
        if (i % 5 == 3) {
            const int before = runs_;
            ASSERT_NO_FATAL_FAILURE(move_depth());
            if (runs_ != before)
                ASSERT_NO_FATAL_FAILURE(by_page ? gateway_closes() : disconnect());
        }
        for (; closed_ < connection_; ++closed_) {
            ASSERT_TRUE(gateway_.wait_closed(closed_ + 1, std::chrono::seconds(app_patience)))
                << "connection " << closed_ + 1 << " of " << connection_ << " still open";
        }
        ASSERT_EQ(gateway_.connections(), connection_) << "a run start the test did not expect";
    }

    // The usage once it has not changed for half a second.
    Usage settled() const {
        Usage last = usage();
        for (int tries = 0; tries < 20; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const Usage now = usage();
            if (now.fds == last.fds && now.threads == last.threads)
                return now;
            last = now;
        }
        return last;
    }

    pid_t web_ = -1;
    int connection_ = 0;  // the gateway's connections so far
    int closed_ = 0;      // connections seen closed
    int runs_ = 0;
    int restarts_ = 0;  // by the depth slider
    int depth_ = 7;
    int rows_ = 10;
    std::string symbol_;
};

TEST_F(Soak, RunStartsLeaveNoDescriptorThreadOrMemoryBehind) {
    const char* cycles_env = std::getenv("VELMORA_SOAK_CYCLES");
    const int cycles = cycles_env ? std::atoi(cycles_env) : 50;
    ASSERT_GT(cycles, kBaselineCycle);
    start(at_gateway());
    ASSERT_TRUE(
        eventually([&] { return (web_ = web_process(app_->process().pid())) > 0; }, app_patience));

    Usage baseline;
    std::string baseline_threads;
    Usage worst;
    Usage half;
    for (int i = 1; i <= cycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(cycle(i)) << "cycle " << i;
        if (i < kBaselineCycle)
            continue;
        if (i == kBaselineCycle) {
            baseline = settled();
            baseline_threads = tally(thread_names(app_->process().pid()));
            std::printf("soak cycle %d: %s\n", i, baseline.text().c_str());
            continue;
        }
        const bool back = eventually(
            [&] {
                const auto now = usage();
                // A platform thread that ends for good (WebKit's, GLib's) is no leak: the
                // counts must not rise above their level.
                return now.fds <= baseline.fds && now.threads <= baseline.threads;
            },
            Seconds{10});
        ASSERT_TRUE(back) << "cycle " << i << ": " << usage().text() << "; at cycle "
                          << kBaselineCycle << ": " << baseline.text()
                          << "\ndescriptors:" << tally(descriptor_targets(app_->process().pid()))
                          << "\nthreads:" << tally(thread_names(app_->process().pid()))
                          << "\nat cycle " << kBaselineCycle << ":" << baseline_threads << "\n"
                          << app_->diagnostics();
        const auto now = usage();
        if (i == cycles / 2)
            half = now;
        if ((i % 50 == 0 || i == cycles / 2) && i != cycles)
            std::printf("soak cycle %d: %s\n", i, now.text().c_str());
        worst.rss_kb = std::max(worst.rss_kb, now.rss_kb);
        worst.web_rss_kb = std::max(worst.web_rss_kb, now.web_rss_kb);
    }
    const auto end = settled();
    std::printf("soak cycle %d: %s\n", cycles, end.text().c_str());
    std::printf(
        "soak: %d cycles, %d run starts (%d by the depth slider), %d connections, all "
        "closed; largest RSS after a cycle: velmora %.1f MB, web process %.1f MB\n",
        cycles, runs_, restarts_, connection_, worst.rss_kb / 1024.0, worst.web_rss_kb / 1024.0);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine holds freed memory on purpose: sizes say nothing there.
    // The bounds are on the anonymous part, which a leak grows; the resident size also moves
    // with library pages. The web process's JavaScript heap and compiled code grow over the
    // first 50 or so cycles before they settle, hence its wider bound from cycle 10; a long
    // run must also be flat over its second half.
    EXPECT_LT(end.anon_kb - baseline.anon_kb, kRssSlackKb) << end.text();
    EXPECT_LT(end.web_anon_kb - baseline.web_anon_kb, kWebRssSlackKb) << end.text();
    if (cycles >= kFlatCheckCycles) {
        EXPECT_LT(end.anon_kb - half.anon_kb, kRssSlackKb) << end.text() << "; " << half.text();
        EXPECT_LT(end.web_anon_kb - half.web_anon_kb, kRssSlackKb)
            << end.text() << "; " << half.text();
    }
#endif
    ASSERT_TRUE(app_->click("#book-container"));
    app_->press("ctrl+w");
    EXPECT_EQ(app_->wait_exit(), 0) << app_->diagnostics();
}

}  // namespace
}  // namespace e2e
