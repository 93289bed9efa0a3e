// What the host spends per page request and per message: serving an embedded file (Brotli
// decode, and for HTML the policy header), and the texts of calls, answers and events.
#include "app/app_context.hpp"
#include "platform/webhost/serving.hpp"
#include "protocol.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

namespace wh = platform::webhost;

void serve(benchmark::State& state, const char* path) {
    const auto context = orlith_gui::app::build_app_context(orlith_gui::app::make_asset_table());
    for (auto _ : state) {
        auto response = wh::serve_asset(*context.assets, context.security, path);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK_CAPTURE(serve, index_html, "/");
BENCHMARK_CAPTURE(serve, main_js, "/main.js");
BENCHMARK_CAPTURE(serve, styles_css, "/styles.css");

// A depth update of 50 levels a side with 10 exchanges each: the largest payload the page gets.
std::string depth_payload() {
    nlohmann::json levels = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
        nlohmann::json exchanges = nlohmann::json::array();
        for (int e = 0; e < 10; ++e)
            exchanges.push_back({"EXCH" + std::to_string(e), 100 * e + i});
        levels.push_back(
            {{"price", 100.0 + i * 0.01}, {"total_size", 4500 + i}, {"exchanges", exchanges}});
    }
    return nlohmann::json{{"bids", levels},     {"asks", levels}, {"best_bid", 100.0},
                          {"best_ask", 100.01}, {"spread", 0.01}, {"update_count", 12345}}
        .dump();
}

void emit_check(benchmark::State& state) {
    const auto payload = depth_payload();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::accept(payload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(emit_check);

void answer_envelope(benchmark::State& state) {
    const auto payload = depth_payload();
    for (auto _ : state)
        benchmark::DoNotOptimize(wh::detail::answer_text(true, payload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(answer_envelope);

void parse_call(benchmark::State& state) {
    const std::string call = R"({"cmd":"set_depth","args":{"depth":12}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(wh::detail::parse_call(call));
}
BENCHMARK(parse_call);

}  // namespace
