/*
 * Checks that a byte stream is cut back into the payloads it was built from, each sent as a
 * four-byte length, high byte first, and then that many bytes. Bytes enter a `FrameReader` through
 * `feed()`, or through `prepare()` and `commit()` when the caller fills the reader's own room.
 * After that `next()` is called repeatedly, since one piece may complete several frames or none.
 * The tests vary where the stream is split, how long a frame is, and how much room is offered.
 */
#include "platform/tws/wire/frame.hpp"

#include "run_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform::tws::wire {
namespace {

std::string framed(std::string_view payload) {
    std::string out;
    append_frame(out, payload);
    return out;
}

// Feeds `pieces` in turn and collects every payload handed out.
std::vector<std::string> read_all(const std::vector<std::string_view>& pieces, FrameReader& reader) {
    std::vector<std::string> out;
    for (const auto piece : pieces) {
        // The reader is drained after each piece, and every payload is copied into a string before
        // the next `feed()`, so the result does not lean on how long a view stays good.
        reader.feed(piece);
        std::string_view payload;
        while (reader.next(payload) == FrameReader::Status::frame) out.emplace_back(payload);
    }
    return out;
}

TEST(FrameReader, HandsOutTheSamePayloadsWhereverTheStreamIsSplit) {
    // The empty payload makes a frame of nothing but its length, and 300 (0x012c) needs two bytes
    // of the length, so a wrong byte order would show.
    const std::vector<std::string> payloads = {tws_test::nul("9|1|1|"), "", tws_test::nul("13|1|2|0|IEX|0|1|3.45|200|1|"),
                                               std::string(300, 'x'), tws_test::nul("52|1|1|")};
    std::string stream;
    for (const auto& p : payloads) stream += framed(p);

    // The cut runs from 0 to the full size, so at both ends one of the two pieces is empty. A
    // fresh reader per cut keeps one split from affecting the next.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameReader reader;
        const std::string_view s(stream);
        EXPECT_EQ(read_all({s.substr(0, cut), s.substr(cut)}, reader), payloads) << "split at byte " << cut;
        EXPECT_EQ(reader.buffered(), 0u);
    }
    // Here even the length prefix arrives in four separate pieces.
    FrameReader bytewise;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(std::string_view(stream).substr(i, 1));
    EXPECT_EQ(read_all(bytes, bytewise), payloads);
}

TEST(FrameReader, KeepsAPartialFrameUntilItIsComplete) {
    FrameReader reader;
    const auto whole = framed("abc") + framed("defg");
    // The stream has 7 + 8 = 15 bytes and 14 are fed: "abc" is complete, "defg" lacks its last
    // letter.
    reader.feed(std::string_view(whole).substr(0, whole.size() - 1));
    std::string_view payload;
    ASSERT_EQ(reader.next(payload), FrameReader::Status::frame);
    EXPECT_EQ(payload, "abc");
    // Asking too early must not use up the partial frame, or the final byte could not complete it.
    EXPECT_EQ(reader.next(payload), FrameReader::Status::need_more);
    reader.feed(std::string_view(whole).substr(whole.size() - 1));
    ASSERT_EQ(reader.next(payload), FrameReader::Status::frame);
    EXPECT_EQ(payload, "defg");
}

TEST(FrameReader, AcceptsTheLongestLengthAndRefusesOneMoreForGood) {
    {
        FrameReader reader;
        std::string big(max_frame_length, 'z');
        reader.feed(framed(big));
        std::string_view payload;
        ASSERT_EQ(reader.next(payload), FrameReader::Status::frame);
        EXPECT_EQ(payload.size(), max_frame_length);
    }
    FrameReader reader;
    // The length reads as 0x01000000, or 16777216. Only ten bytes follow, so the refusal comes
    // from the prefix alone, without waiting for the payload.
    reader.feed(std::string("\x01\x00\x00\x00", 4) + "more bytes");
    std::string_view payload;
    EXPECT_EQ(reader.next(payload), FrameReader::Status::too_long);
    // After a refused length nothing tells where the next frame starts, so even a good frame must
    // not revive the reader.
    reader.feed(framed("ok"));
    EXPECT_EQ(reader.next(payload), FrameReader::Status::too_long);
}

// A large frame read into whatever room `prepare` offers arrives in few reads: the room
// grows with what has arrived (a length prefix alone allocates nothing big).
TEST(FrameReader, RoomForALargeFrameGrowsWithWhatHasArrived) {
    FrameReader reader;
    const auto whole = framed(std::string(1'000'000, 'q'));
    std::size_t at = 0;
    int reads = 0;
    while (at < whole.size()) {
        // The argument is the least room wanted; the reader may offer more, and `n` below is
        // capped by what the stream still has.
        auto room = reader.prepare(at == 0 ? 4 : 4096);
        const auto n = std::min(room.size(), whole.size() - at);
        std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
        reader.commit(n);
        at += n;
        ++reads;
    }
    // With rooms of 4096 bytes the million would take about 245 reads, so fewer than 20 proves
    // that the room grew.
    EXPECT_LT(reads, 20);
    std::string_view payload;
    ASSERT_EQ(reader.next(payload), FrameReader::Status::frame);
    EXPECT_EQ(payload, std::string(1'000'000, 'q'));
}

}  // namespace
}  // namespace platform::tws::wire
