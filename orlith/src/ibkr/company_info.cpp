/*
 * Asks the broker for a stock's contract details and reduces them to name, industry and category;
 * a failed request and an empty answer each log a warning and give nullopt.
 */
#include "orlith/ibkr/company_info.hpp"

#include "logger.hpp"
#include "platform/tws/contract.hpp"

#include <string>
#include <utility>

namespace orlith::ibkr {
namespace {

using platform::async::Task;

// Both parameters are taken by value so that they live in the coroutine frame across the await,
// whatever becomes of the caller's view.
Task<std::optional<CompanyInfo>> look_up(platform::tws::ClientHandle client, std::string symbol) {
    auto details = co_await client->contract_details(platform::tws::stock(symbol));
    if (!details) {
        logger().warn("Failed to fetch contract details for {}: {}", symbol,
                      details.error().display());
        co_return std::nullopt;
    }
    if (details->empty()) {
        logger().warn("No contract details found for {}", symbol);
        co_return std::nullopt;
    }
    auto& first = details->front();
    logger().info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
    // Moved from only now, after the log line has read them.
    co_return CompanyInfo{std::move(first.long_name), std::move(first.industry),
                          std::move(first.category)};
}

}  // namespace

Task<std::optional<CompanyInfo>> fetch_company_info(const platform::tws::ClientHandle& client,
                                                    std::string_view symbol) {
    return look_up(client, std::string(symbol));
}

}  // namespace orlith::ibkr
