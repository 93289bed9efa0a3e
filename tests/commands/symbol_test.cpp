#include "symbol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orlith_gui {
namespace {

TEST(NormalizeSymbol, TrimsUnicodeWhiteSpaceAndUpperCasesFully) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {" abat ", "ABAT"},
        {"\t\n\v\f\r abat\r\n", "ABAT"},
        {"\u00a0\u3000brk.b\u2029\u0085", "BRK.B"},  // no-break, ideographic, paragraph, next line
        {"a b", "A B"},                              // inside blanks stay
        {"\u200babat", "\u200bABAT"},                // zero width space is not white space
        {"stra\u00dfe", "STRASSE"},                  // full mapping: one letter becomes two
        {"\ufb01x", "FIX"},
        {"\xff"
         "ab",
         "\xff"
         "AB"},  // bytes that are not UTF-8 are kept
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_symbol(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orlith_gui
