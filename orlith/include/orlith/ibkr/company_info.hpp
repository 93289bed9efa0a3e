#pragma once
// The company information of the watched stock, from the broker's contract details.
#include "platform/async/runtime.hpp"
#include "platform/tws/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orlith::ibkr {

// Texts as the broker sent them; any of them may be empty.
struct CompanyInfo {
    std::string long_name;
    std::string industry;
    std::string category;

    bool operator==(const CompanyInfo&) const = default;
};

// Looks up the stock contract (STK, SMART, USD) of `symbol` and takes the first entry of the
// answer. A failed or empty lookup is logged and gives no information; there is no error.
// `client` must be connected; the call copies what it needs, so the task may outlive both
// arguments.
platform::async::Task<std::optional<CompanyInfo>> fetch_company_info(
    const platform::tws::ClientHandle& client, std::string_view symbol);

}  // namespace orlith::ibkr
