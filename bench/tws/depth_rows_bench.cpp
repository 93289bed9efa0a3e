// Level-2 rows per second from the fake gateway over loopback: into a depth subscription's
// consumer through the client, and, for scale, a raw blocking read of the same bytes (the
// same blast, the same row) in the same run. The summary line gives the ratio.
#include "platform/tws/client.hpp"
#include "platform/tws/wire/outgoing.hpp"

#include "fake_gateway.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace gw = test_support::gateway;
using platform::tws::DepthRowL2;
using platform::tws::DepthSubscription;

// Runs three benchmarks against one fake gateway in this process, each asking for market depth
// once per iteration and then taking kRows rows. Two share a code path through the client and
// differ in whether rows are taken singly or in batches; the third speaks the protocol on its own
// socket and counts bytes without parsing them. The gateway's blast is scripted once, before the
// first connection, so they all draw on the same script. The reporter gathers the rates as runs
// finish and compares them at the end.
constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kReadSize = 256 * 1024;

// These values must agree with the row spelled out in BM_RawLoopbackRead, which derives its byte
// count from its own copy.
test_support::Fields row() { return gw::depth_l2(200, "$id", 3, "ARCA", 1, 1, "3.45", "200", true); }

test_support::FakeGateway& gateway() {
    // Built on the first call and never deleted, so no destructor runs while its connections are
    // still open.
    static auto* g = [] {
        auto* created = new test_support::FakeGateway();
        created->on_market_depth({test_support::Blast{row(), kRows}});
        return created;
    }();
    return *g;
}

// Runs the task on a fresh strand of the pool and blocks the caller until it ends; get() rethrows
// what the task threw. Call it from the benchmark's thread, since a pool thread would be held up
// for the whole wait.
template <class T>
T run(platform::async::Task<T> task) {
    auto strand = boost::asio::make_strand(platform::async::pool_executor());
    return boost::asio::co_spawn(strand, std::move(task), boost::asio::use_future).get();
}

// CPU time of the whole process (every thread: gateway, reader, consumer), for a figure
// that depends less on what else the machine is doing than wall time does.
double process_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Call it after the loop, when iterations() is final: 3 s of CPU over 5 iterations is 3e9 /
// 5,000,000 = 600 ns per row.
void report_cpu(benchmark::State& state, double cpu_before) {
    state.counters["cpu_ns_per_row"] =
        (process_cpu_ns() - cpu_before) / static_cast<double>(state.iterations() * kRows);
}

// The consumer takes every row with next(), or (batched) with next_batch().
void rows_through_subscription(benchmark::State& state, bool batched) {
    auto client = run(platform::tws::connect(gateway().address(), 1));
    if (!client) {
        state.SkipWithError(client.error().display().c_str());
        return;
    }
    // Read after connecting, so the cost of the connection stays out of the figure.
    const double cpu_before = process_cpu_ns();
    for (auto _ : state) {
        // The handle and the flag are parameters rather than captures, so they live in the
        // coroutine's own frame.
        const auto consumed = run([](platform::tws::ClientHandle c, bool batch) -> platform::async::Task<std::size_t> {
            auto sub = co_await c->market_depth(platform::tws::stock("ABAT"), 20, true);
            if (!sub) co_return 0;
            std::size_t rows = 0;
            std::vector<platform::tws::DepthItem> items;
            // The count ends the loop, because the gateway's script has no close after the blast.
            while (rows < kRows) {
                items.clear();
                if (batch) {
                    co_await sub->next_batch(items, 4096);
                } else {
                    items.push_back(co_await sub->next());
                }
                for (const auto& item : items) {
                    // Any other kind of item ends the iteration with the rows counted so far, and
                    // the caller compares that count with kRows.
                    if (!std::holds_alternative<DepthRowL2>(item)) co_return rows;
                    ++rows;
                }
            }
            co_return rows;
        }(*client, batched));
        if (consumed != kRows) state.SkipWithError("rows went missing");
    }
    report_cpu(state, cpu_before);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_RowsThroughSubscription(benchmark::State& state) { rows_through_subscription(state, false); }
void BM_RowsThroughSubscriptionBatched(benchmark::State& state) { rows_through_subscription(state, true); }

// Blocking socket helpers for the raw reader.
void send_all(int fd, const std::string& bytes) {
    // send() may accept only part of the data, so the loop goes on from the first unsent byte.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + at, bytes.size() - at, 0);
        if (n <= 0) throw std::runtime_error("send failed");
        at += static_cast<std::size_t>(n);
    }
}

// Gathers partial reads until size bytes are in. A close by the peer (0) throws just as an error
// does; a size of 0 returns an empty string without reading.
std::string recv_exact(int fd, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t at = 0; at < size;) {
        const auto n = ::recv(fd, out.data() + at, size - at, 0);
        if (n <= 0) throw std::runtime_error("recv failed");
        at += static_cast<std::size_t>(n);
    }
    return out;
}

void skip_frames(int fd, int count) {
    for (int i = 0; i < count; ++i) {
        const auto prefix = recv_exact(fd, 4);
        const auto* u = reinterpret_cast<const unsigned char*>(prefix.data());
        // The prefix is a big-endian length: bytes 0, 0, 1, 4 give 256 + 4 = 260 bytes to discard.
        // Reading them as unsigned keeps bytes above 127 from turning negative.
        recv_exact(fd, (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) | u[3]);
    }
}

void BM_RawLoopbackRead(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(gateway().port());
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    // Sends each small request at once instead of letting the kernel hold it back to merge with
    // later data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The replies must be consumed in this order and in full: a leftover frame would be counted as
    // row bytes by the timed loop.
    send_all(fd, platform::tws::wire::handshake());
    skip_frames(fd, 1);  // version reply
    send_all(fd, platform::tws::wire::start_api(2));
    skip_frames(fd, 5);  // accounts, next valid id, three notices
    std::vector<char> buffer(kReadSize);
    std::int32_t id = 1000;
    const double cpu_before = process_cpu_ns();
    for (auto _ : state) {
        ++id;
        send_all(fd, platform::tws::wire::request_market_depth(id, platform::tws::stock("ABAT"), 20, true, 200));
        // Framed with the real id, since the id's digits are part of the length. If a frame took
        // 36 bytes, left would start at 36,000,000. A field of another length than the gateway
        // sends would end the loop early or leave it waiting for bytes that never come.
        const auto one_row = gw::frame(test_support::Fields{"13", "1", std::to_string(id), "3", "ARCA", "1", "1",
                                                            "3.45", "200", "1"});
        std::size_t left = kRows * one_row.size();
        while (left > 0) {
            // Capping the request at left keeps the subtraction below from wrapping around.
            const auto n = ::recv(fd, buffer.data(), std::min(left, buffer.size()), 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                break;
            }
            left -= static_cast<std::size_t>(n);
        }
    }
    report_cpu(state, cpu_before);
    ::close(fd);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// The work happens on other threads, so wall time, not the calling thread's CPU time, decides the
// iteration count and the rates.
BENCHMARK(BM_RowsThroughSubscription)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RowsThroughSubscriptionBatched)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RawLoopbackRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Prints the rates side by side, each through the client against the raw read, and the ratio
// of the path the product's depth forwarder uses.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // With repetitions, means and medians arrive here too; they are not runs and would add
            // false rates.
            if (r.run_type == Run::RT_Aggregate) continue;
            // The time is the total in seconds over all iterations: 4 iterations in 2 s make
            // 2,000,000 rows/s.
            const double rate = static_cast<double>(r.iterations * kRows) / r.real_accumulated_time;
            rates_.emplace_back(r.benchmark_name(), rate);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Stays 0 when a filter leaves the raw read out, and then no ratio is printed. It needs
        // its own pass because the raw benchmark is registered last. The lookups go by "Raw" and
        // "Batched" in the names, so renaming a benchmark affects them.
        double raw = 0;
        for (const auto& [name, rate] : rates_) {
            if (name.find("Raw") != std::string::npos) raw = rate;
        }
        for (const auto& [name, rate] : rates_) {
            // Cuts the name at the first slash, dropping the suffixes the library adds for options
            // such as the minimum time.
            std::printf("%-40s %8.2f M level-2 rows/s", name.substr(0, name.find('/')).c_str(), rate / 1e6);
            if (raw > 0 && name.find("Raw") == std::string::npos) std::printf("  (%.2f of the raw read)", rate / raw);
            std::printf("\n");
        }
        // The depth forwarder takes its rows with next_batch().
        for (const auto& [name, rate] : rates_) {
            if (raw > 0 && name.find("Batched") != std::string::npos) {
                std::printf("client ingest as the depth forwarder reads it: %.2f of the raw read (goal: 0.33 or more)\n",
                            rate / raw);
            }
        }
    }

private:
    std::vector<std::pair<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // quick_exit runs no static destructors and need not flush stdio, so the summary is flushed
    // first.
    std::fflush(stdout);
    std::quick_exit(0);  // the gateway and the pool stay up until the end
}
