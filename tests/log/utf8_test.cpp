#include "platform/log/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    std::string text;
    bool valid;
};

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const Utf8Case cases[] = {
        {"", true},
        {"ABAT 127.0.0.1", true},
        {"\xc3\xa9", true},               // é
        {"\xe2\x80\x94", true},           // em dash
        {"\xf0\x9f\x98\x80", true},       // U+1F600
        {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
        {"\xff", false},                  // never a UTF-8 byte
        {"\x80", false},                  // stray continuation byte
        {"\xc3", false},                  // truncated at the end
        {"\xe2\x80", false},              // truncated at the end
        {"\xc3(", false},                 // continuation missing
        {"\xc0\x80", false},              // overlong NUL
        {"\xe0\x80\xaf", false},          // overlong '/'
        {"\xf0\x82\x82\xac", false},      // overlong euro sign
        {"\xed\xa0\x80", false},          // surrogate U+D800
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // five-byte form
        {"ok\xe2\x80\x94ok\xff", false},  // bad byte after good text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::log::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

}  // namespace
