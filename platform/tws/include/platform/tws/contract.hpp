#pragma once
// The instrument of a request, and the gateway's description of it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::tws {

// A stock routed through SMART in US dollars unless changed. Every text must be printable
// ASCII: the client refuses a request otherwise (nothing is sent).
struct Contract {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type = "STK";
    std::string last_trade_date_or_contract_month;
    double strike = 0;
    std::string right;
    std::string multiplier;
    std::string exchange = "SMART";
    std::string primary_exchange;
    std::string currency = "USD";
    std::string local_symbol;
    std::string trading_class;
    bool include_expired = false;
    std::string sec_id_type;
    std::string sec_id;
    std::string issuer_id;

    bool operator==(const Contract&) const = default;
};

// The stock contract for `symbol`: "STK", "SMART", "USD", everything else empty.
inline Contract stock(std::string symbol) {
    Contract c;
    c.symbol = std::move(symbol);
    return c;
}

using TagValues = std::vector<std::pair<std::string, std::string>>;

// One entry of a contract-details answer. Every field of the message is read (so a layout
// that does not match the server version is noticed); fields the gateway does not send at
// the negotiated version stay empty or zero. Texts are as sent, \uXXXX escapes of the long
// name decoded.
struct ContractDetails {
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date_or_contract_month;
    std::string last_trade_date;
    double strike = 0;
    std::string right;
    std::string exchange;
    std::string currency;
    std::string local_symbol;
    std::string market_name;
    std::string trading_class;
    std::int32_t con_id = 0;
    double min_tick = 0;
    std::string multiplier;
    std::string order_types;
    std::string valid_exchanges;
    std::int32_t price_magnifier = 0;
    std::int32_t under_con_id = 0;
    std::string long_name;
    std::string primary_exchange;
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;
    std::string liquid_hours;
    std::string ev_rule;
    double ev_multiplier = 0;
    TagValues sec_id_list;
    std::int32_t agg_group = 0;
    std::string under_symbol;
    std::string under_sec_type;
    std::string market_rule_ids;
    std::string real_expiration_date;
    std::string stock_type;
    double min_size = 0;
    double size_increment = 0;
    double suggested_size_increment = 0;
    // Only for funds: the 17 fund texts in the order the gateway sends them.
    std::vector<std::string> fund_fields;
    // (id, description) pairs.
    TagValues ineligibility_reasons;

    bool operator==(const ContractDetails&) const = default;
};

}  // namespace platform::tws
