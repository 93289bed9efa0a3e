/*
 * Turns the payload of a received frame into a typed message. decode reads the message id, picks a
 * reader by it and returns the message, Unknown for an id it has no reader for, or Malformed with
 * a reason. Readers take the fields strictly in wire order, and the server version v decides which
 * of them are present. FieldReader holds the failure state, so most readers run straight through
 * and the outcome is judged once, at finish(). request_id_of and decode_depth_l2 try a quick parse
 * of depth rows first and fall back to FieldReader.
 */
#include "platform/tws/wire/incoming.hpp"

#include "platform/tws/wire/fields.hpp"
#include "platform/tws/wire/versions.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::tws::wire {
namespace {

// Runs `read(fields)`; the request id, once read, is kept for the failure report.
template <class Message, class Read>
Incoming decode_with(int id, FieldReader& r, std::optional<std::int32_t>& request_id, Read read) {
    // The message is built even when a field fails; finish() then decides whether it is returned.
    // The reader also fills request_id on the way, so the report below can name the request.
    Message m = read(r);
    if (r.finish()) return m;
    return Malformed{id, request_id, r.error()};
}

// Servers below error_time send a version field first. From error_time on that field is gone and a
// time in milliseconds closes the message instead.
ErrorMessage read_error(FieldReader& r, int v, std::optional<std::int32_t>& request_id) {
    ErrorMessage m;
    if (v < versions::error_time) r.skip("version");
    m.id = r.int32("id");
    // Kept at once, so that a bad field further on is still reported with its request, and only if
    // the read succeeded, so that no false id is reported.
    if (r.ok()) request_id = m.id;
    m.code = r.int32("code");
    m.message = v >= versions::encode_msg_ascii7 ? r.unescaped("message") : r.text("message");
    if (v >= versions::advanced_order_reject) {
        m.advanced_order_reject_json =
            v >= versions::encode_msg_ascii7 ? r.unescaped("advancedOrderRejectJson") : r.text("advancedOrderRejectJson");
    }
    if (v >= versions::error_time) m.time_ms = r.int64("errorTime");
    return m;
}

// Reads a count and then that many tags and values in turn: the fields 2, a, b, c, d give (a, b)
// and (c, d). A count of 0 gives an empty list, a negative one rejects the message.
TagValues read_pairs(FieldReader& r, const char* count_name, const char* tag_name, const char* value_name) {
    TagValues out;
    const auto count = r.int32(count_name);
    if (count < 0) {
        r.reject(count_name, "is negative");
        return out;
    }
    // No reserve: a broken count must not allocate; the fields run out first.
    for (std::int32_t i = 0; i < count && r.ok(); ++i) {
        // Two statements, because the evaluation order of function arguments is not fixed and the
        // tag must be read before the value.
        std::string tag = r.text(tag_name);
        std::string value = r.text(value_name);
        out.emplace_back(std::move(tag), std::move(value));
    }
    return out;
}

// The order of the statements is the wire layout. Fields are found by position alone, so a read
// that is moved, or made under the wrong version, shifts every field after it.
ContractData read_contract_data(FieldReader& r, int v, std::optional<std::int32_t>& request_id) {
    ContractData m;
    auto& d = m.details;
    if (v < versions::size_rules) r.skip("version");
    m.request_id = r.int32("reqId");
    if (r.ok()) request_id = m.request_id;
    d.symbol = r.text("symbol");
    d.sec_type = r.text("secType");
    d.last_trade_date_or_contract_month = r.text("lastTradeDateOrContractMonth");
    if (v >= versions::last_trade_date) d.last_trade_date = r.text("lastTradeDate");
    d.strike = r.real("strike");
    d.right = r.text("right");
    d.exchange = r.text("exchange");
    d.currency = r.text("currency");
    d.local_symbol = r.text("localSymbol");
    d.market_name = r.text("marketName");
    d.trading_class = r.text("tradingClass");
    d.con_id = r.int32("conId");
    d.min_tick = r.real("minTick");
    // Sent only from md_size_multiplier up to, but not including, size_rules. It is read past so
    // that the next field is the multiplier.
    if (v >= versions::md_size_multiplier && v < versions::size_rules) r.skip("mdSizeMultiplier");
    d.multiplier = r.text("multiplier");
    d.order_types = r.text("orderTypes");
    d.valid_exchanges = r.text("validExchanges");
    d.price_magnifier = r.int32("priceMagnifier");
    d.under_con_id = r.int32("underConId");
    d.long_name = v >= versions::encode_msg_ascii7 ? r.unescaped("longName") : r.text("longName");
    d.primary_exchange = r.text("primaryExchange");
    d.contract_month = r.text("contractMonth");
    d.industry = r.text("industry");
    d.category = r.text("category");
    d.subcategory = r.text("subcategory");
    d.time_zone_id = r.text("timeZoneId");
    d.trading_hours = r.text("tradingHours");
    d.liquid_hours = r.text("liquidHours");
    d.ev_rule = r.text("evRule");
    d.ev_multiplier = r.real("evMultiplier");
    d.sec_id_list = read_pairs(r, "secIdListCount", "secIdTag", "secIdValue");
    if (v >= versions::agg_group) d.agg_group = r.int32("aggGroup");
    if (v >= versions::under_symbol) {
        d.under_symbol = r.text("underSymbol");
        d.under_sec_type = r.text("underSecType");
    }
    if (v >= versions::market_rules) d.market_rule_ids = r.text("marketRuleIds");
    if (v >= versions::real_expiration_date) d.real_expiration_date = r.text("realExpirationDate");
    if (v >= versions::stock_type) d.stock_type = r.text("stockType");
    // An equality test on purpose: sizeMinTick is skipped at this one version, while from
    // size_rules on three size fields are read.
    if (v == versions::fractional_size_support) r.skip("sizeMinTick");
    if (v >= versions::size_rules) {
        d.min_size = r.decimal("minSize");
        d.size_increment = r.decimal("sizeIncrement");
        d.suggested_size_increment = r.decimal("suggestedSizeIncrement");
    }
    // This block depends on sec_type, read far above, as well as on the version. The texts are
    // kept by position, and the loop stops at the first failed read.
    if (v >= versions::fund_data_fields && d.sec_type == "FUND") {
        for (int i = 0; i < versions::fund_field_count && r.ok(); ++i) d.fund_fields.push_back(r.text("fund field"));
    }
    if (v >= versions::ineligibility_reasons) {
        d.ineligibility_reasons = read_pairs(r, "ineligibilityReasonCount", "reasonId", "reasonDescription");
    }
    return m;
}

// Version, request id and position: how both depth rows start.
template <class Message>
Message read_depth_head(FieldReader& f, std::optional<std::int32_t>& request_id) {
    f.skip("version");
    Message m;
    m.request_id = f.int32("reqId");
    if (f.ok()) request_id = m.request_id;
    m.row.position = f.int32("position");
    return m;
}

// Operation, side, price and size: what follows the position (and the market maker).
template <class Row>
void read_depth_tail(FieldReader& f, Row& row) {
    row.operation = f.int32("operation");
    row.side = f.int32("side");
    row.price = f.real("price");
    row.size = f.decimal("size");
}

// The tick type decides which fields follow. Types 1 and 2 become a TickTrade; 0, 3 and 4 become a
// TickOther that keeps only the request id and type. Any other type, or a failed finish(), ends in
// the Malformed at the bottom.
Incoming decode_tick(FieldReader& r, std::optional<std::int32_t>& request_id) {
    const auto req = r.int32("reqId");
    if (r.ok()) request_id = req;
    const auto type = r.int32("tickType");
    const auto time = r.int64("time");
    if (type == 1 || type == 2) {
        TickTrade m{req, type, {}};
        // The wire time counts whole seconds since the Unix epoch.
        m.trade.time = std::chrono::sys_seconds(std::chrono::seconds(time));
        m.trade.price = r.real("price");
        m.trade.size = r.decimal("size");
        const auto mask = r.int32("attributeMask");
        // Bit 0 gives the first attribute and bit 1 the second: a mask of 2 yields false, true and
        // a mask of 3 sets both.
        m.trade.attributes = {(mask & 1) != 0, (mask & 2) != 0};
        m.trade.exchange = r.text("exchange");
        m.trade.special_conditions = r.text("specialConditions");
        if (r.finish()) return m;
    } else if (type == 0 || type == 3 || type == 4) {
        // The values are not kept, but their fields are read past before finish() judges the
        // message. Type 0 has no further fields here.
        if (type == 3) {
            for (const char* name : {"bidPrice", "askPrice", "bidSize", "askSize", "attributeMask"}) r.skip(name);
        } else if (type == 4) {
            r.skip("midPoint");
        }
        if (r.finish()) return TickOther{req, type};
    } else {
        r.reject("tickType", "is not a known tick type");
    }
    return Malformed{in::tick_by_tick, request_id, r.error()};
}

}  // namespace

Incoming decode(std::string_view payload, int v) {
    FieldReader r(payload);
    const auto id_text = r.raw("message id");
    std::int64_t id = 0;
    // The id must lie between 0 and 2147483647, so the cast to int below keeps its value. A
    // failure is reported under message id 0, quoting at most 20 characters of the text.
    if (!r.ok() || id_text.empty() || !parse_int64(id_text, id) || id < 0 || id > 0x7FFFFFFF) {
        return Malformed{0, std::nullopt, r.ok() ? fmt::format("unreadable message id \"{}\"", id_text.substr(0, 20))
                                                 : r.error()};
    }
    const int mid = static_cast<int>(id);
    // Readers set this through a reference as soon as they have a request id. It stays empty for
    // next_valid_id and managed_accounts, which carry none.
    std::optional<std::int32_t> request_id;
    switch (mid) {
        case in::error:
            return decode_with<ErrorMessage>(mid, r, request_id, [&](FieldReader& f) {
                return read_error(f, v, request_id);
            });
        case in::next_valid_id:
            return decode_with<NextValidId>(mid, r, request_id, [](FieldReader& f) {
                f.skip("version");
                return NextValidId{f.int32("orderId")};
            });
        case in::managed_accounts:
            return decode_with<ManagedAccounts>(mid, r, request_id, [](FieldReader& f) {
                f.skip("version");
                return ManagedAccounts{f.text("accounts")};
            });
        case in::contract_data:
            return decode_with<ContractData>(mid, r, request_id, [&](FieldReader& f) {
                return read_contract_data(f, v, request_id);
            });
        case in::contract_data_end:
            return decode_with<ContractDataEnd>(mid, r, request_id, [&](FieldReader& f) {
                f.skip("version");
                ContractDataEnd m{f.int32("reqId")};
                if (f.ok()) request_id = m.request_id;
                return m;
            });
        case in::market_depth:
            return decode_with<DepthL1>(mid, r, request_id, [&](FieldReader& f) {
                auto m = read_depth_head<DepthL1>(f, request_id);
                read_depth_tail(f, m.row);
                return m;
            });
        case in::market_depth_l2:
            return decode_with<DepthL2>(mid, r, request_id, [&](FieldReader& f) {
                auto m = read_depth_head<DepthL2>(f, request_id);
                m.row.market_maker = f.text("marketMaker");
                read_depth_tail(f, m.row);
                if (v >= versions::smart_depth) m.row.smart_depth = f.boolean("isSmartDepth");
                return m;
            });
        case in::tick_by_tick:
            // Not run through decode_with, which returns one fixed message type, whereas a tick
            // can become either of two.
            return decode_tick(r, request_id);
        default:
            // An id without a reader is not a failure, and the rest of the payload stays unread.
            return Unknown{mid};
    }
}

namespace {

// Depth rows are nearly every reply of a busy connection: "13" or "12", a version, then a
// request id of plain digits. Anything else answers false and takes the general path.
bool depth_request_id(std::string_view payload, std::int32_t& out) {
    const char* p = payload.data();
    const char* const end = p + payload.size();
    // The size is tested first, so the three bytes compared after it exist.
    if (payload.size() < 3 || p[0] != '1' || (p[1] != '3' && p[1] != '2') || p[2] != '\0') return false;
    p += 3;
    while (p != end && *p != '\0') ++p;  // version
    if (p == end) return false;
    // Steps over the NUL that ends the version. At most 9 digits are then taken, so the value
    // cannot exceed 999999999 and overflow; a tenth digit or a minus sign fails the NUL test below
    // and leaves the payload to FieldReader.
    const char* const first = ++p;
    std::int32_t value = 0;
    while (p != end && p - first < 9 && static_cast<unsigned>(*p - '0') <= 9) value = value * 10 + (*p++ - '0');
    if (p == first || p == end || *p != '\0') return false;
    out = value;
    return true;
}

}  // namespace

// Reads no further than the request id, so a result does not mean that the rest of the message can
// be decoded. Message ids other than those listed give nullopt.
std::optional<std::int32_t> request_id_of(std::string_view payload, int v) {
    if (std::int32_t id; depth_request_id(payload, id)) return id;
    FieldReader r(payload);
    const auto id = r.raw("message id");
    int skip = 0;  // fields between the message id and the request id
    if (id == "13" || id == "12" || id == "52") skip = 1;
    else if (id == "99") skip = 0;
    else if (id == "10") skip = v < versions::size_rules ? 1 : 0;
    else if (id == "4") skip = v < versions::error_time ? 1 : 0;
    else return std::nullopt;
    for (int i = 0; i < skip; ++i) r.skip("version");
    const auto request = r.int32("request id");
    if (!r.ok()) return std::nullopt;
    return request;
}

namespace {

// One bit per byte of `p` (at most 64 bytes): set where the byte is a NUL.
std::uint64_t nul_bits(const char* p, std::size_t n) {
    // Bit i stands for byte i: the five bytes 1, 3, NUL, 7, NUL set bits 2 and 4. More than 64
    // bytes would shift past the width of the result.
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    // Each load reads 16 bytes, so shorter input must take the plain loop below.
    if (n >= 16) {
        const auto nuls = [p](std::size_t at) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())))};
        };
        // With n = 20 the loop covers bytes 0 to 15. The last load starts at byte 4; shifting
        // right by 12 drops bytes 4 to 15, and shifting left by 16 puts bytes 16 to 19 on their
        // own bits. Nothing beyond the input is read.
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) bits |= nuls(i) << i;
        // The rest is read in the last 16 bytes, which overlap what was read already.
        if (i < n) bits |= (nuls(n - 16) >> (16 - (n - i))) << i;
        return bits;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) bits |= std::uint64_t{p[i] == '\0'} << i;
    return bits;
}

// What FieldReader::int32 reads from these texts: an optional '-' and 1 to 9 digits.
PLATFORM_TWS_HOT bool short_int32(std::string_view s, std::int32_t& out) {
    const bool negative = !s.empty() && s[0] == '-';
    // The bool counts as 0 or 1, so just the sign is removed. A lone '-' leaves an empty text,
    // which is refused.
    s.remove_prefix(negative);
    if (s.empty() || s.size() > 9) return false;
    std::int32_t value = 0;
    for (const char c : s) {
        // Characters below '0' wrap to huge unsigned values, so a single comparison refuses
        // everything that is not a digit.
        const auto digit = static_cast<unsigned>(c - '0');
        if (digit > 9) return false;
        value = value * 10 + static_cast<std::int32_t>(digit);
    }
    out = negative ? -value : value;
    return true;
}

// A level-2 row of at most 64 bytes with exactly its fields, each in a form the field
// reader's quick paths take, read by finding every field end at once. False for anything
// else; FieldReader then reads the row and decides.
bool decode_short_depth_l2(std::string_view payload, int v, DepthL2View& out) {
    // The field ends must fit in one 64-bit mask.
    if (payload.size() > 64) return false;
    std::uint64_t ends = nul_bits(payload.data(), payload.size());
    std::size_t start = 0;
    bool whole = true;  // every field so far ended by a NUL
    // Returns the text up to the lowest remaining NUL and moves start past it. With bits 2 and 4
    // set, the first call gives bytes 0 to 1 and the second gives byte 3. When no bit is left it
    // returns an empty text and marks the row as incomplete.
    const auto next = [&]() {
        if (ends == 0) {
            whole = false;
            return std::string_view();
        }
        const auto end = static_cast<std::size_t>(std::countr_zero(ends));
        // Clears the lowest set bit, which is the end just used.
        ends &= ends - 1;
        const auto field = payload.substr(start, end - start);
        start = end + 1;
        return field;
    };
    next();  // message id
    next();  // version
    std::int32_t smart = 0;
    // Sizes of 10 characters or more may be one of the unset forms.
    bool read = short_int32(next(), out.request_id) && short_int32(next(), out.position);
    out.market_maker = next();
    // Once read is false the chain takes no more fields. The later ones are then out of step, but
    // the row is refused anyway.
    read = read && short_int32(next(), out.operation) && short_int32(next(), out.side) &&
           detail::parse_plain_decimal(next(), out.price);
    const auto size = next();
    read = read && size.size() < 10 && detail::parse_plain_decimal(size, out.size) &&
           (v < versions::smart_depth || short_int32(next(), smart));
    out.smart_depth = smart != 0;
    // whole rules out a missing field, ends == 0 an extra one, and the last test any bytes after
    // the final NUL.
    return read && whole && ends == 0 && start == payload.size();
}

}  // namespace

bool decode_depth_l2(std::string_view payload, int v, DepthL2View& out) {
    if (payload.size() < 3 || payload[0] != '1' || payload[1] != '3' || payload[2] != '\0') return false;
    // A failed quick attempt may have written part of out. The general path below assigns every
    // field again, so nothing of it remains; after a false result out must not be used.
    if (decode_short_depth_l2(payload, v, out)) return true;
    FieldReader r(payload.substr(3));
    r.skip("version");
    out.request_id = r.int32("reqId");
    out.position = r.int32("position");
    out.market_maker = r.raw("marketMaker");
    out.operation = r.int32("operation");
    out.side = r.int32("side");
    out.price = r.real("price");
    out.size = r.decimal("size");
    // The version test comes first so that no field is read from a server that does not send it.
    out.smart_depth = v >= versions::smart_depth && r.boolean("isSmartDepth");
    return r.finish();
}

// This reply starts with the version and has no message id, so it cannot go through decode.
std::optional<VersionReply> decode_version_reply(std::string_view payload) {
    FieldReader r(payload);
    VersionReply reply;
    reply.server_version = r.int32("version");
    reply.connection_time = r.text("connection time");
    if (!r.finish()) return std::nullopt;
    return reply;
}

// Message id 0 is what decode reports when the id itself was unreadable, so the reason then stands
// alone.
std::string describe(const Malformed& m) {
    if (m.request_id) return fmt::format("message {} (request {}): {}", m.message_id, *m.request_id, m.reason);
    if (m.message_id != 0) return fmt::format("message {}: {}", m.message_id, m.reason);
    return m.reason;
}

}  // namespace platform::tws::wire
