/*
 * Builds the bytes of each message sent to the server and offers a check for contract texts. A
 * request builder writes the message id and then its fields to a FieldWriter, and frame() gives
 * the finished bytes. Fields carry no names, so their order is the protocol, and v decides which
 * newer fields are included. The builders do not check texts themselves; non_ascii_field does that
 * for a caller beforehand.
 */
#include "platform/tws/wire/outgoing.hpp"

#include "platform/tws/wire/fields.hpp"
#include "platform/tws/wire/frame.hpp"
#include "platform/tws/wire/versions.hpp"

#include <fmt/format.h>

namespace platform::tws::wire {
namespace {

namespace out {
constexpr int request_market_depth = 10;
constexpr int request_contract_details = 9;
constexpr int cancel_market_depth = 11;
constexpr int start_api = 71;
constexpr int request_tick_by_tick = 97;
constexpr int cancel_tick_by_tick = 98;
}  // namespace out

// conId through multiplier: the run every request of this subset starts its contract with.
void contract_head(FieldWriter& w, const Contract& c) {
    // Stops at the multiplier because the requests differ after it: market depth, for one, writes
    // the primary exchange only for newer servers.
    w.integer(c.con_id)
        .text(c.symbol)
        .text(c.sec_type)
        .text(c.last_trade_date_or_contract_month)
        .real(c.strike)
        .text(c.right)
        .text(c.multiplier);
}

}  // namespace

std::string handshake() {
    // The explicit length keeps the NUL; without it the string would end after three characters.
    // These four bytes precede the first frame and are not counted in its length.
    std::string bytes("API\0", 4);
    append_frame(bytes, fmt::format("v{}..{}", versions::min_client, versions::max_client));
    return bytes;
}

std::string start_api(std::int32_t client_id) {
    FieldWriter w;
    w.integer(out::start_api).integer(2).integer(client_id).text("");
    return w.frame();
}

std::string request_contract_details(std::int32_t request_id, const Contract& c, int v) {
    FieldWriter w;
    w.integer(out::request_contract_details).integer(8).integer(request_id);
    contract_head(w, c);
    w.text(c.exchange)
        .text(c.primary_exchange)
        .text(c.currency)
        .text(c.local_symbol)
        .text(c.trading_class)
        .boolean(c.include_expired)
        .text(c.sec_id_type)
        .text(c.sec_id);
    // Comes last, so for an older server the message simply ends one field earlier.
    if (v >= versions::bond_issuer_id) w.text(c.issuer_id);
    return w.frame();
}

std::string request_market_depth(std::int32_t request_id, const Contract& c, std::int32_t rows, bool smart_depth,
                                 int v) {
    FieldWriter w;
    w.integer(out::request_market_depth).integer(5).integer(request_id);
    contract_head(w, c);
    w.text(c.exchange);
    // This optional field sits in the middle: sent to an older server, it would shift the currency
    // and everything after it by one place.
    if (v >= versions::mkt_depth_prim_exchange) w.text(c.primary_exchange);
    w.text(c.currency).text(c.local_symbol).text(c.trading_class).integer(rows);
    if (v >= versions::smart_depth) w.boolean(smart_depth);
    w.text("");  // mktDepthOptions
    return w.frame();
}

std::string cancel_market_depth(std::int32_t request_id, bool smart_depth, int v) {
    FieldWriter w;
    w.integer(out::cancel_market_depth).integer(1).integer(request_id);
    if (v >= versions::smart_depth) w.boolean(smart_depth);
    return w.frame();
}

std::string request_tick_by_tick(std::int32_t request_id, const Contract& c, std::string_view tick_type,
                                 std::int32_t number_of_ticks, bool ignore_size, int v) {
    FieldWriter w;
    w.integer(out::request_tick_by_tick).integer(request_id);
    contract_head(w, c);
    w.text(c.exchange).text(c.primary_exchange).text(c.currency).text(c.local_symbol).text(c.trading_class);
    w.text(tick_type);
    // Both fields depend on one version. Below it, number_of_ticks and ignore_size have no effect
    // on the request.
    if (v >= versions::tick_by_tick_ignore_size) w.integer(number_of_ticks).boolean(ignore_size);
    return w.frame();
}

std::string cancel_tick_by_tick(std::int32_t request_id) {
    FieldWriter w;
    w.integer(out::cancel_tick_by_tick).integer(request_id);
    return w.frame();
}

bool is_printable_ascii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The unsigned cast matters where char is signed: byte 0xE9 counts as 233 and is refused
        // instead of turning negative. NUL is refused too, since it ends a field on the wire. An
        // empty text passes.
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

std::optional<std::string_view> non_ascii_field(const Contract& c) {
    // Holds every contract text the builders above write, so a text newly sent must be added here.
    // The first offender in this order is reported, and the returned name views a literal, so it
    // outlives the call.
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"symbol", &c.symbol},
        {"sec_type", &c.sec_type},
        {"last_trade_date_or_contract_month", &c.last_trade_date_or_contract_month},
        {"right", &c.right},
        {"multiplier", &c.multiplier},
        {"exchange", &c.exchange},
        {"primary_exchange", &c.primary_exchange},
        {"currency", &c.currency},
        {"local_symbol", &c.local_symbol},
        {"trading_class", &c.trading_class},
        {"sec_id_type", &c.sec_id_type},
        {"sec_id", &c.sec_id},
        {"issuer_id", &c.issuer_id},
    };
    for (const auto& [name, text] : texts) {
        if (!is_printable_ascii(*text)) return name;
    }
    return std::nullopt;
}

}  // namespace platform::tws::wire
