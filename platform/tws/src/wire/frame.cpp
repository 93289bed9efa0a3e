#include "platform/tws/wire/frame.hpp"

#include <algorithm>
#include <cstring>

namespace platform::tws::wire {
namespace {

// A buffer that once held a huge frame is given back once it has been drained.
constexpr std::size_t kKeepCapacity = 1 << 20;

std::uint32_t read_be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
           std::uint32_t{u[3]};
}

}  // namespace

void append_frame(std::string& out, std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    const char prefix[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
    out.append(prefix, 4);
    out.append(payload);
}

std::span<char> FrameReader::prepare(std::size_t min) {
    // Room for more of a frame whose length is known, growing with what has arrived: a large
    // frame is not moved again and again, and a length alone allocates nothing big.
    if (end_ - begin_ >= 4) {
        const std::size_t length = read_be32(buffer_.data() + begin_);
        const std::size_t have = end_ - begin_;
        if (length <= max_frame_length && 4 + length > have) min = std::max(min, std::min(4 + length - have, have));
    }
    if (begin_ == end_) {
        begin_ = end_ = 0;
        if (buffer_.size() > kKeepCapacity && min <= kKeepCapacity) {
            std::vector<char>().swap(buffer_);
        }
    }
    if (buffer_.size() - end_ < min) {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < min) buffer_.resize(end_ + min);
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameReader::commit(std::size_t written) { end_ += written; }

void FrameReader::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    auto room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

FrameReader::Status FrameReader::next(std::string_view& payload) {
    if (broken_) return Status::too_long;
    if (end_ - begin_ < 4) return Status::need_more;
    const std::size_t length = read_be32(buffer_.data() + begin_);
    if (length > max_frame_length) {
        broken_ = true;
        return Status::too_long;
    }
    if (end_ - begin_ - 4 < length) return Status::need_more;
    payload = {buffer_.data() + begin_ + 4, length};
    begin_ += 4 + length;
    return Status::frame;
}

}  // namespace platform::tws::wire
