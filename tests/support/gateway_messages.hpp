#pragma once
// Messages as a TWS gateway writes them, field by field, for a given server version. Request
// ids are texts so that scripts can use the "$id" placeholder (see fake_gateway.hpp).
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using Fields = std::vector<std::string>;

namespace gateway {

// The payload of `fields` (each ended by NUL) with its 4-byte big-endian length in front.
std::string frame(const Fields& fields);

Fields version_reply(int server_version, std::string connection_time = "20250323 22:21:01 Greenwich Mean Time");
Fields managed_accounts(std::string accounts);
Fields next_valid_id(std::int32_t order_id);
// Layout by version: a version field below 194, the reject JSON from 166, the time from 194.
Fields error(int server_version, std::string id, std::int32_t code, std::string message);

inline constexpr const char* kClientIdInUse =
    "Unable to connect as the client id is already in use. Retry with a unique client id.";
inline constexpr const char* kNoSecurityDefinition = "No security definition has been found for the request";

struct Company {
    std::string symbol;
    std::string long_name;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string sec_type = "STK";
    std::string primary_exchange = "NASDAQ";
    std::int32_t con_id = 612340;
};
Fields contract_data(int server_version, std::string request_id, const Company& company);
Fields contract_data_end(std::string request_id);

// side: 1 bid, 0 ask; operation: 0 insert, 1 update, 2 delete.
Fields depth_l1(std::string request_id, int position, int operation, int side, std::string price, std::string size);
// The SMART flag is written from server version 146.
Fields depth_l2(int server_version, std::string request_id, int position, std::string market_maker, int operation,
                int side, std::string price, std::string size, bool smart_depth = true);
// A Last (1) or AllLast (2) tick.
Fields trade(std::string request_id, std::int64_t unix_seconds, std::string price, std::string size, int attribute_mask,
             std::string exchange, std::string special_conditions, int tick_type = 2);

}  // namespace gateway
}  // namespace test_support
