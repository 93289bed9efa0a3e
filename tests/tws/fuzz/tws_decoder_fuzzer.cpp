// libFuzzer target for the frame reader and the message decoder. The first input byte picks
// the server version (100..200), the second the size of the chunks the rest is fed in, so
// every layout and every way of splitting frames is reached. Built and run by
// scripts/test-fuzz.sh.
#include "platform/tws/wire/fields.hpp"
#include "platform/tws/wire/frame.hpp"
#include "platform/tws/wire/incoming.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace platform::tws::wire;

namespace {

// Equal field by field; doubles by their bits, so that NaN sizes compare equal.
bool same(const platform::tws::DepthRowL2& a, const platform::tws::DepthRowL2& b) {
    return a.position == b.position && a.market_maker == b.market_maker && a.operation == b.operation &&
           a.side == b.side && std::memcmp(&a.price, &b.price, sizeof a.price) == 0 &&
           std::memcmp(&a.size, &b.size, sizeof a.size) == 0 && a.smart_depth == b.smart_depth;
}

void check(std::string_view payload, int version) {
    const auto message = decode(payload, version);
    (void)request_id_of(payload, version);
    if (DepthL2View row; decode_depth_l2(payload, version, row)) {
        // The quick path must agree with the general decoder.
        const auto* full = std::get_if<DepthL2>(&message);
        if (full == nullptr || full->request_id != row.request_id || !same(full->row, row.row())) std::abort();
    }
    if (const auto* m = std::get_if<Malformed>(&message)) {
        if (describe(*m).empty()) std::abort();
    }
    if (const auto reply = decode_version_reply(payload); reply && count_fields(payload) != 2) std::abort();
    const auto text = unescape_utf16(payload);
    if (payload.find('\\') == std::string_view::npos && text != payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int version = 100 + data[0] % 101;
    const std::size_t chunk = 1 + data[1] % 97;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    FrameReader reader;
    std::size_t handed_out = 0;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        reader.feed(bytes.substr(at, chunk));
        std::string_view payload;
        FrameReader::Status status;
        while ((status = reader.next(payload)) == FrameReader::Status::frame) {
            if (payload.size() > max_frame_length) std::abort();
            handed_out += 4 + payload.size();
            check(payload, version);
        }
        if (status == FrameReader::Status::too_long) break;
    }
    if (handed_out > bytes.size()) std::abort();
    check(bytes, version);  // the whole input as one payload too
    return 0;
}
