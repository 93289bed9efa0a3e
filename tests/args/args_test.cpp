/*
 * Checks how command-line words become an Args record, and which words are refused. The table
 * tests hand their word lists to expect_parse, which builds the expected record from defaults()
 * plus one Change and compares it whole, so a value landing in the wrong field fails too. The last
 * two tests leave parse_args aside: one looks at the rendered default texts and the command built
 * with them, the other parses and reads a command in separate steps.
 */
#include "orlith/args_command.hpp"

#include "print_args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using orlith::args::Args;
using orlith::args::parse_args;

// What the record holds with nothing on the command line.
Args defaults() {
    // These values are written out here and again as text in ArgsDefaults, so a changed default
    // has to be edited in both places.
    return Args{.symbol = std::nullopt,
                .host = "127.0.0.1",
                .port = 30401,
                .client_id = 1100,
                .ibkr_rows = 10,
                .depth = 7};
}

using Change = std::function<void(Args&)>;  // empty: the words must be rejected

// PrintToString quotes each word and escapes unprintable bytes, so " 5" and "5 " can be told apart
// in a failure message. The trailing space lets the caller append its text directly.
std::string describe(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        text += testing::PrintToString(w) + " ";
    }
    return text;
}

void expect_parse(const std::vector<std::string>& words, const Change& change) {
    const auto parsed = parse_args(words);
    // An empty std::function tests false. Returning here keeps the code below from dereferencing a
    // result that holds no record.
    if (!change) {
        EXPECT_FALSE(parsed.has_value()) << describe(words) << "was accepted";
        return;
    }
    Args expected = defaults();
    // The change touches a fresh copy, so fields it leaves alone must come out of the parser at
    // their defaults.
    change(expected);
    // The message operands are evaluated only on failure, so error() is not called on a result
    // that holds a value. A failed ASSERT leaves this helper alone; the caller's loop goes on to
    // its next row.
    ASSERT_TRUE(parsed.has_value()) << describe(words) << parsed.error();
    EXPECT_EQ(*parsed, expected) << describe(words);
}

// One row of the table: the option name without its leading dashes, the value word, and the
// expected effect on the record.
struct ValueCase {
    std::string option;
    std::string value;
    Change change;
};

TEST(ArgsValues, ReadPlainDecimalWithinEachFieldsRange) {
    // Being constexpr, this can be used in the captureless lambda below. The row with
    // 18446744073709551615 matches it where std::size_t has 64 bits.
    constexpr auto max_depth = std::numeric_limits<std::size_t>::max();
    const Change rejected;
    const std::vector<ValueCase> cases = {
        {"port", "0", [](Args& a) { a.port = 0; }},
        {"port", "65535", [](Args& a) { a.port = 65535; }},
        {"port", "+7497", [](Args& a) { a.port = 7497; }},
        {"port", "-0", [](Args& a) { a.port = 0; }},
        {"port", "010", [](Args& a) { a.port = 10; }},  // decimal, never octal
        {"port", "000000000000000000000000030401", [](Args& a) { a.port = 30401; }},
        {"port", "65536", rejected},
        {"port", "-1", rejected},
        {"port", "9223372036854775808", rejected},  // beyond the signed 64-bit read
        {"port", "0x10", rejected},
        {"port", "0b101", rejected},
        {"port", "1e3", rejected},
        {"port", "5.0", rejected},
        {"port", " 5", rejected},
        {"port", "5 ", rejected},
        {"port", "", rejected},
        {"port", "+", rejected},
        {"port", "+-5", rejected},
        {"port", "\xd9\xa3", rejected},  // ARABIC-INDIC DIGIT THREE
        {"client-id", "2147483647", [](Args& a) { a.client_id = 2147483647; }},
        {"client-id", "-2147483648", [](Args& a) { a.client_id = -2147483647 - 1; }},
        {"client-id", "+7", [](Args& a) { a.client_id = 7; }},
        {"client-id", "2147483648", rejected},
        {"client-id", "-2147483649", rejected},
        {"client-id", "0x10", rejected},
        {"client-id", "1e3", rejected},
        {"client-id", " 5", rejected},
        {"client-id", "+-5", rejected},  // one sign at most
        {"client-id", "-+5", rejected},
        {"ibkr-rows", "+-5", rejected},
        {"ibkr-rows", "-5", [](Args& a) { a.ibkr_rows = -5; }},  // held unchanged
        {"ibkr-rows", "0", [](Args& a) { a.ibkr_rows = 0; }},
        {"ibkr-rows", "010", [](Args& a) { a.ibkr_rows = 10; }},
        {"ibkr-rows", "2147483648", rejected},
        {"ibkr-rows", "0x10", rejected},
        {"ibkr-rows", "1e3", rejected},
        {"ibkr-rows", "\t5", rejected},
        {"depth", "0", [](Args& a) { a.depth = 0; }},
        {"depth", "+7", [](Args& a) { a.depth = 7; }},
        {"depth", "010", [](Args& a) { a.depth = 10; }},
        {"depth", "18446744073709551615", [](Args& a) { a.depth = max_depth; }},
        {"depth", "-1", rejected},
        {"depth", "-0", rejected},
        {"depth", "18446744073709551616", rejected},
        {"depth", "0x10", rejected},
        {"depth", "1e3", rejected},
        {"depth", " 5", rejected},
        {"depth", "", rejected},
        {"host", "", [](Args& a) { a.host = ""; }},
        {"host", "gw.example.net", [](Args& a) { a.host = "gw.example.net"; }},
        {"host", " ::1 ", [](Args& a) { a.host = " ::1 "; }},
        {"host", "\xff", rejected},
    };
    for (const auto& c : cases) {
        // Name and value go in as two words: the row "ibkr-rows", "-5" becomes "--ibkr-rows" "-5",
        // so the parser has to take a word starting with a hyphen as the value and not as another
        // option.
        expect_parse({"--" + c.option, c.value}, c.change);
    }
    // The attached form reads the same.
    expect_parse({"--ibkr-rows=-5"}, [](Args& a) { a.ibkr_rows = -5; });
    // The braces make an empty Change, so this expects a refusal.
    expect_parse({"--port=0x10"}, {});
}

TEST(ArgsLine, TakesTheSymbolAnywhereAndRejectsTheRest) {
    const Change rejected;
    // Builds a Change for rows where only the symbol differs from the defaults. The inner lambda
    // copies s, since it outlives the call that made it.
    const auto symbol = [](std::string s) { return [s](Args& a) { a.symbol = s; }; };
    // Before, between or after the options: held exactly as typed, lower case included.
    const Change abat_on_7497 = [](Args& a) {
        // Both fields are set together because the rows using this differ only in word order. One
        // of them also passes "--depth 7", which equals the default and so needs no change here.
        a.symbol = "abat";
        a.port = 7497;
    };
    // The first row pairs no words with a Change that does nothing, which is not the same as an
    // empty one: it expects acceptance with plain defaults. The "BRK.B" row fills Args by
    // position, so it depends on the order of the fields in that struct.
    const std::vector<std::pair<std::vector<std::string>, Change>> cases = {
        {{}, [](Args&) {}},
        {{"ABAT"}, symbol("ABAT")},
        {{"abat", "--port", "7497"}, abat_on_7497},
        {{"--port", "7497", "abat"}, abat_on_7497},
        {{"--depth", "7", "abat", "--port", "7497"}, abat_on_7497},
        {{""}, symbol("")},  // present and empty
        {{" abat "}, symbol(" abat ")},
        {{"[ABAT]"}, symbol("[ABAT]")},
        {{"BRK.B", "--host", "10.0.0.2", "--port", "0", "--client-id", "2147483647", "--ibkr-rows",
          "-3", "--depth", "0"},
         [](Args& a) { a = Args{"BRK.B", "10.0.0.2", 0, 2147483647, -3, 0}; }},
        {{"\xff"}, rejected},
        {{"ABAT", "MSFT"}, rejected},  // a second positional word
        {{"ABAT", "--port", "70000"}, rejected},
        {{"--help"}, rejected},
        {{"-h"}, rejected},
        {{"--version"}, rejected},
        {{"-V"}, rejected},
        {{"--bogus", "1"}, rejected},
        {{"--port"}, rejected},  // an option without its value
        {{"--Port", "1"}, rejected},
    };
    for (const auto& [words, change] : cases) {
        expect_parse(words, change);
    }
}

TEST(ArgsDefaults, AreRenderedOncePerProcess) {
    using namespace orlith::args;
    // Plain function pointers, so that the loop can call the same renderer twice.
    const std::pair<std::string_view (*)(), std::string_view> cases[] = {
        {default_port, "30401"},
        {default_client_id, "1100"},
        {default_ibkr_rows, "10"},
        {default_depth, "7"},
    };
    for (const auto& [render, text] : cases) {
        const auto first = render();
        EXPECT_EQ(first, text);
        // Comparing addresses is what shows the text is shared: equal characters in a second
        // buffer would pass a comparison of contents. The view from the first call is still held
        // here, so its storage must outlive the second call.
        EXPECT_EQ(render().data(), first.data()) << text << " was rendered again";
    }
    // Each description built carries the same defaults.
    for (int i = 0; i < 2; ++i) {
        // A new command is built in each pass, so defaults that were right only the first time
        // would show up in the second.
        const auto command = args_command();
        EXPECT_EQ(command->get_option("--port")->get_default_str(), "30401");
        EXPECT_EQ(command->get_option("--depth")->get_default_str(), "7");
    }
}

TEST(ArgsRead, NamesTheArgumentThatHasNoValue) {
    const auto command = orlith::args::args_command();
    // The default has to be replaced before the parse, and the command line below leaves the
    // option out, so neither source supplies a client id.
    command->get_option("--client-id")->default_str("");
    // The parse is expected to go through without throwing; the gap is reported by read_args, as
    // an error value.
    command->parse(std::vector<std::string>{});
    const auto read = orlith::args::read_args(*command);
    ASSERT_FALSE(read.has_value());
    // The message uses the field's spelling, client_id, while the option is written --client-id.
    EXPECT_EQ(read.error(), "the following required argument was not provided: client_id");
}

}  // namespace
