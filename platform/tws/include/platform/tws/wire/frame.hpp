#pragma once
// Framing of the TWS API socket protocol: every message after the client's opening bytes is a
// 4-byte big-endian payload length followed by the payload.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tws::wire {

// Longest payload accepted; a longer length means the stream is broken.
inline constexpr std::size_t max_frame_length = 0xFFFFFF;

// Appends the length prefix and the payload to `out`.
void append_frame(std::string& out, std::string_view payload);

// Collects bytes as they arrive in chunks of any size and hands out complete payloads.
// Not thread-safe; one reader per stream.
class FrameReader {
public:
    enum class Status { frame, need_more, too_long };

    // Room for at least `min` more bytes; fill some of it, then `commit` what was written.
    // Invalidates payloads handed out before.
    std::span<char> prepare(std::size_t min);
    void commit(std::size_t written);
    // Copies `bytes` in (tests, fuzzing, leftovers).
    void feed(std::string_view bytes);

    // The next complete payload, valid until the next prepare or feed. After `too_long`
    // the stream cannot be resynchronised and every later call answers `too_long` again.
    Status next(std::string_view& payload);

    // A payload from next() as it arrived: its length prefix, then the payload. Payloads handed
    // out one after another are adjacent, so a run of them is one span of bytes.
    static std::string_view framed(std::string_view payload) { return {payload.data() - 4, payload.size() + 4}; }

    std::size_t buffered() const { return end_ - begin_; }

private:
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool broken_ = false;
};

}  // namespace platform::tws::wire
