#include "platform/tws/wire/frame.hpp"

#include "run_task.hpp"

#include <gtest/gtest.h>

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
        reader.feed(piece);
        std::string_view payload;
        while (reader.next(payload) == FrameReader::Status::frame) out.emplace_back(payload);
    }
    return out;
}

TEST(FrameReader, HandsOutTheSamePayloadsWhereverTheStreamIsSplit) {
    const std::vector<std::string> payloads = {tws_test::nul("9|1|1|"), "", tws_test::nul("13|1|2|0|IEX|0|1|3.45|200|1|"),
                                               std::string(300, 'x'), tws_test::nul("52|1|1|")};
    std::string stream;
    for (const auto& p : payloads) stream += framed(p);

    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameReader reader;
        const std::string_view s(stream);
        EXPECT_EQ(read_all({s.substr(0, cut), s.substr(cut)}, reader), payloads) << "split at byte " << cut;
        EXPECT_EQ(reader.buffered(), 0u);
    }
    FrameReader bytewise;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(std::string_view(stream).substr(i, 1));
    EXPECT_EQ(read_all(bytes, bytewise), payloads);
}

TEST(FrameReader, KeepsAPartialFrameUntilItIsComplete) {
    FrameReader reader;
    const auto whole = framed("abc") + framed("defg");
    reader.feed(std::string_view(whole).substr(0, whole.size() - 1));
    std::string_view payload;
    ASSERT_EQ(reader.next(payload), FrameReader::Status::frame);
    EXPECT_EQ(payload, "abc");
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
    reader.feed(std::string("\x01\x00\x00\x00", 4) + "more bytes");
    std::string_view payload;
    EXPECT_EQ(reader.next(payload), FrameReader::Status::too_long);
    reader.feed(framed("ok"));
    EXPECT_EQ(reader.next(payload), FrameReader::Status::too_long);
}

TEST(FrameReader, PrepareMakesRoomForTheRestOfAKnownFrame) {
    FrameReader reader;
    const auto whole = framed(std::string(100000, 'q'));
    reader.feed(std::string_view(whole).substr(0, 10));
    auto room = reader.prepare(16);
    ASSERT_GE(room.size(), whole.size() - 10);
    std::copy(whole.begin() + 10, whole.end(), room.begin());
    reader.commit(whole.size() - 10);
    std::string_view payload;
    ASSERT_EQ(reader.next(payload), FrameReader::Status::frame);
    EXPECT_EQ(payload, std::string(100000, 'q'));
}

}  // namespace
}  // namespace platform::tws::wire
