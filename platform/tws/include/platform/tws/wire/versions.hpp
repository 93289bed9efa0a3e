#pragma once
// Server versions at which message layouts change, and the range this client speaks.
namespace platform::tws::wire::versions {

// Announced and accepted. From 201 on message ids become binary; staying at 200 keeps the
// whole protocol text.
inline constexpr int min_client = 100;
inline constexpr int max_client = 200;

inline constexpr int md_size_multiplier = 110;
inline constexpr int agg_group = 121;
inline constexpr int under_symbol = 122;
inline constexpr int market_rules = 126;
inline constexpr int real_expiration_date = 134;
inline constexpr int tick_by_tick = 137;
inline constexpr int tick_by_tick_ignore_size = 140;
inline constexpr int smart_depth = 146;
inline constexpr int mkt_depth_prim_exchange = 149;
inline constexpr int stock_type = 152;
inline constexpr int encode_msg_ascii7 = 153;
inline constexpr int fractional_size_support = 163;
inline constexpr int size_rules = 164;
inline constexpr int advanced_order_reject = 166;
inline constexpr int bond_issuer_id = 176;
inline constexpr int fund_data_fields = 179;
inline constexpr int last_trade_date = 182;
inline constexpr int ineligibility_reasons = 186;
inline constexpr int error_time = 194;

inline constexpr int fund_field_count = 17;

}  // namespace platform::tws::wire::versions
