/*
 * Checks the text rules between the page and the host: reading a call, wrapping its answer, and
 * deciding which addresses and event names are accepted. A call is a JSON object with a command
 * name and optional arguments, and its answer is an envelope with an "ok" flag and either a value
 * or an error.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>

namespace platform::webhost::detail {
namespace {

using nlohmann::json;

TEST(ParseCall, TakesTheNameAndTheArgumentObject) {
    auto bare = parse_call(R"({"cmd":"get_state"})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->command, "get_state");
    // Missing arguments are read as an empty object, so a command handler need not tell the two
    // apart.
    EXPECT_EQ(bare->args, json::object());

    auto with_args = parse_call(R"({"cmd":"set_depth","args":{"depth":7,"extra":[1]}})");
    ASSERT_TRUE(with_args) << with_args.error();
    EXPECT_EQ(with_args->args, json::parse(R"({"depth":7,"extra":[1]})"));
}

TEST(ParseCall, RefusesWhatIsNotACall) {
    // "args" may be left out but not be null, and nothing may follow the object.
    for (const char* text :
         {"", "not json", "[]", "\"cmd\"", "{}", R"({"cmd":5})", R"({"cmd":null})",
          R"({"cmd":"x","args":5})", R"({"cmd":"x","args":null})", R"({"cmd":"x","args":[]})",
          R"({"cmd":"x"} trailing)"}) {
        auto call = parse_call(text);
        EXPECT_FALSE(call) << text;
        if (!call) {
            EXPECT_FALSE(call.error().empty());
        }
    }
}

TEST(AnswerText, WrapsValuesAndErrorsInOneEnvelope) {
    struct Case {
        bool ok;
        std::string text;
        json expected;
    };
    // With ok set, the text must be exactly one JSON value and is embedded as such; empty text,
    // "{" and "1 2" turn into an error answer. Without it, the text is a plain message that gets
    // escaped, and the invalid byte 0xff is replaced by U+FFFD.
    const Case cases[] = {
        {true, "null", json::parse(R"({"ok":true,"value":null})")},
        {true, R"({"a":[1,2]})", json::parse(R"({"ok":true,"value":{"a":[1,2]}})")},
        {true, "",
         json{{"ok", false},
              {"error", "the command answered with a value that is not valid JSON"}}},
        {true, "{",
         json{{"ok", false},
              {"error", "the command answered with a value that is not valid JSON"}}},
        {true, "1 2",
         json{{"ok", false},
              {"error", "the command answered with a value that is not valid JSON"}}},
        {false, "Symbol cannot be empty", json{{"ok", false}, {"error", "Symbol cannot be empty"}}},
        {false, "quote \" and\nline", json{{"ok", false}, {"error", "quote \" and\nline"}}},
        {false, "bad \xff byte", json{{"ok", false}, {"error", "bad \xef\xbf\xbd byte"}}},
    };
    for (const auto& c : cases) {
        const auto text = answer_text(c.ok, c.text);
        // Parsing without exceptions gives a discarded value on bad input. Comparing parsed values
        // keeps key order and spacing out of the check.
        const auto parsed = json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << text;
        EXPECT_EQ(parsed, c.expected) << text;
    }
}

TEST(NavigationAllowed, OnlyTheEmbeddedPageAndBlank) {
    for (const char* uri : {"app://localhost/", "app://localhost/index.html",
                            "app://localhost/a/b?c#d", "app://localhost", "about:blank"}) {
        EXPECT_TRUE(navigation_allowed(uri)) << uri;
    }
    for (const char* uri :
         {"app://localhost.evil/", "app://localhost:8080/", "app://user@localhost/", "app://other/",
          "http://localhost/", "https://example.com/", "file:///etc/passwd", "data:text/html,hi",
          "javascript:alert(1)", "about:blank#x", ""}) {
        EXPECT_FALSE(navigation_allowed(uri)) << uri;
    }
}

TEST(ValidEventName, LettersDigitsAndFewMarks) {
    for (const char* name : {"depth-update", "a", "ns:event/sub_1"})
        EXPECT_TRUE(valid_event_name(name)) << name;
    // Dots, quotes, spaces and non-ASCII letters are refused; the marks accepted above are "-",
    // "_", ":" and "/".
    for (const char* name : {"", "with space", "quote'", "dot.name", "é"})
        EXPECT_FALSE(valid_event_name(name)) << name;
}

}  // namespace
}  // namespace platform::webhost::detail
