#pragma once
// What the routed replies of a request mean to its consumer. Decoding happens here, on the
// consumer's side, so that the reader only frames and routes.
#include "payload_queue.hpp"
#include "platform/tws/contract.hpp"
#include "platform/tws/items.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::tws::detail {

struct DetailsDone {};
struct DetailsFailed {
    std::string message;
};
using DetailsItem = std::variant<ContractDetails, DetailsDone, DetailsFailed>;

// nullopt: a message the stream does not deliver (skip it).
std::optional<DepthItem> depth_item(const Record& record, int server_version);
// Adds depth_item's answer, if any, to `out`; level-2 rows are built in place. True if added.
bool add_depth_item(const Record& record, int server_version, std::vector<DepthItem>& out);
std::optional<TradeItem> trade_item(const Record& record, int server_version);
std::optional<DetailsItem> details_item(const Record& record, int server_version);

// Texts of the client's own failures.
inline constexpr const char* kClosedText = "the connection to the gateway is closed";
std::string failure_text(std::string_view reason);      // the connection broke
std::string unreadable_text(std::string_view reason);   // a reply could not be read

}  // namespace platform::tws::detail
