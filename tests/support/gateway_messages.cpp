/*
 * Builds gateway messages as lists of text fields, which frame turns into bytes. The builders hold
 * no state and write no lengths, so "$id" can still be swapped for a real request id before a list
 * is framed. Fields carry no names in the bytes, so their order and number are the format:
 * builders that take a server version add or drop fields by it, and an empty value keeps its place
 * as an empty field.
 */
#include "gateway_messages.hpp"

#include <fmt/format.h>

namespace test_support::gateway {

// The length counts the payload with its NULs but not its own four bytes: {"9", "1", "7"} gives 6,
// written as 00 00 00 06. An empty field adds a lone NUL, an empty list gives four zero bytes, and
// a NUL inside a field would split it in two for the reader.
std::string frame(const Fields& fields) {
    std::string payload;
    for (const auto& f : fields) {
        payload += f;
        payload.push_back('\0');
    }
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    return out + payload;
}

Fields version_reply(int server_version, std::string connection_time) {
    return {std::to_string(server_version), std::move(connection_time)};
}

Fields managed_accounts(std::string accounts) { return {"15", "1", std::move(accounts)}; }

Fields next_valid_id(std::int32_t order_id) { return {"9", "1", std::to_string(order_id)}; }

// Version 200 gives 4, id, code, message, "", time; version 170 gives 4, 2, id, code, message, "";
// version 150 stops after the message.
Fields error(int v, std::string id, std::int32_t code, std::string message) {
    Fields f{"4"};
    if (v < 194) f.push_back("2");
    f.insert(f.end(), {std::move(id), std::to_string(code), std::move(message)});
    if (v >= 166) f.push_back("");
    if (v >= 194) f.push_back("1766255400123");
    return f;
}

Fields contract_data(int v, std::string request_id, const Company& c) {
    Fields f{"10"};
    if (v < 164) f.push_back("8");
    f.insert(f.end(), {std::move(request_id), c.symbol, c.sec_type, ""});
    if (v >= 182) f.push_back("");  // lastTradeDate
    f.insert(f.end(), {"0", "", "SMART", "USD", c.symbol, "NMS", "NMS", std::to_string(c.con_id), "0.01"});
    if (v >= 110 && v < 164) f.push_back("1");  // mdSizeMultiplier
    f.insert(f.end(), {"", "ACTIVETIM,AD,ALERT,LMT,MKT,STP", "SMART,NASDAQ,ARCA,IEX", "1", "0", c.long_name,
                       c.primary_exchange, "", c.industry, c.category, c.subcategory, "US/Eastern",
                       "20251222:0400-20251222:2000;20251223:0400-20251223:2000",
                       "20251222:0930-20251222:1600;20251223:0930-20251223:1600", "", "0", "1", "ISIN",
                       "US0000000000"});
    if (v >= 121) f.push_back("1");  // aggGroup
    if (v >= 122) f.insert(f.end(), {"", ""});
    if (v >= 126) f.push_back("26");
    if (v >= 134) f.push_back("");
    if (v >= 152) f.push_back(c.sec_type == "STK" ? "COMMON" : "");
    // Only 163 has this single value; from 164 three values take its place, hence the equality
    // test.
    if (v == 163) f.push_back("0.0001");
    if (v >= 164) f.insert(f.end(), {"0.0001", "0.0001", "100"});
    // Both conditions must hold: other security types get none of these 17 fields, whatever the
    // version.
    if (v >= 179 && c.sec_type == "FUND") {
        for (int i = 0; i < 17; ++i) f.push_back(fmt::format("fund{}", i));
    }
    if (v >= 186) f.push_back("0");
    return f;
}

Fields contract_data_end(std::string request_id) { return {"52", "1", std::move(request_id)}; }

Fields depth_l1(std::string request_id, int position, int operation, int side, std::string price, std::string size) {
    return {"12",
            "1",
            std::move(request_id),
            std::to_string(position),
            std::to_string(operation),
            std::to_string(side),
            std::move(price),
            std::move(size)};
}

Fields depth_l2(int v, std::string request_id, int position, std::string market_maker, int operation, int side,
                std::string price, std::string size, bool smart_depth) {
    Fields f{"13",
             "1",
             std::move(request_id),
             std::to_string(position),
             std::move(market_maker),
             std::to_string(operation),
             std::to_string(side),
             std::move(price),
             std::move(size)};
    // Below 146 smart_depth has no effect, as the message ends with the size.
    if (v >= 146) f.push_back(smart_depth ? "1" : "0");
    return f;
}

Fields trade(std::string request_id, std::int64_t unix_seconds, std::string price, std::string size,
             int attribute_mask, std::string exchange, std::string special_conditions, int tick_type) {
    return {"99",
            std::move(request_id),
            std::to_string(tick_type),
            std::to_string(unix_seconds),
            std::move(price),
            std::move(size),
            std::to_string(attribute_mask),
            std::move(exchange),
            std::move(special_conditions)};
}

}  // namespace test_support::gateway
