// libFuzzer target for the reading of command arguments: the process's command line (the
// strict parse and the start-up fallback) and the page's calls (the call text, the strict
// argument readers of "connect", "set_depth" and "set_always_on_top", and the symbol
// normalisation). The first input byte picks what the rest is:
//   0: command-line words, separated by NUL bytes
//   1: one option's value (the second byte picks the option), checked against an
//      independent reading of plain decimal text
//   2: the text of a page call, e.g. {"cmd":"connect","args":{"symbol":" abat "}}
//   3: a symbol as raw bytes (not necessarily UTF-8), normalised directly
// Every check aborts on a broken property; an exception that escapes is a finding too.
// Built and run by scripts/test-fuzz.sh.
#include "options.hpp"
#include "orlith/args.hpp"
#include "platform/log/utf8.hpp"
#include "platform/webhost/app.hpp"
#include "protocol.hpp"
#include "symbol.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orlith::args::Args;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property broken: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Plain decimal, read without the product's helpers: at most one sign ('-' only when
// `negative_allowed`), then one or more digits; the value must lie in [low, high].
std::optional<__int128> oracle_decimal(std::string_view text, bool negative_allowed, __int128 low, __int128 high) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (negative_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const __int128 largest = std::max(high, -low);
    __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > largest) return std::nullopt;  // more digits only make it larger
    }
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return value;
}

struct NumericOption {
    const char* name;
    bool negative_allowed;
    __int128 low;
    __int128 high;
};

constexpr __int128 kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr __int128 kI32Max = std::numeric_limits<std::int32_t>::max();
const NumericOption kNumeric[] = {
    {"port", true, 0, 65535},
    {"client-id", true, kI32Min, kI32Max},
    {"ibkr-rows", true, kI32Min, kI32Max},
    {"depth", false, 0, std::numeric_limits<std::uint64_t>::max()},
};

__int128 field_of(const Args& a, std::string_view option) {
    if (option == "port") return a.port;
    if (option == "client-id") return a.client_id;
    if (option == "ibkr-rows") return a.ibkr_rows;
    return a.depth;
}

// The words that give `a` when parsed: the options, then the symbol.
std::vector<std::string> words_of(const Args& a) {
    // The parser refuses "--host=" with nothing after it, and takes a separate word that
    // begins with a hyphen for an option.
    std::vector<std::string> words = a.host.starts_with('-') ? std::vector<std::string>{"--host=" + a.host}
                                                              : std::vector<std::string>{"--host", a.host};
    words.insert(words.end(), {"--port=" + std::to_string(a.port),
                               "--client-id=" + std::to_string(a.client_id),
                               "--ibkr-rows=" + std::to_string(a.ibkr_rows),
                               "--depth=" + std::to_string(a.depth)});
    if (a.symbol) {
        words.push_back("--");  // the symbol may begin with a hyphen
        words.push_back(*a.symbol);
    }
    return words;
}

bool any_word(const std::vector<std::string>& words, auto&& matches) {
    return std::ranges::any_of(words, matches);
}

// A value given as "--name=value" or as "--name" followed by the value word. The parser reads
// "--name=" with nothing after the "=" like "--name", taking the next word.
bool given_value(const std::vector<std::string>& words, std::string_view name, auto&& matches) {
    const std::string option = "--" + std::string(name);
    const std::string joined = option + "=";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].starts_with(joined) && matches(std::string_view(words[i]).substr(joined.size()))) return true;
        if ((words[i] == option || words[i] == joined) && i + 1 < words.size() && matches(words[i + 1])) return true;
    }
    return false;
}

void check_command_line(const std::vector<std::string>& words) {
    const auto parsed = orlith::args::parse_args(words);
    std::vector<std::string> with_program = {"velmora"};
    with_program.insert(with_program.end(), words.begin(), words.end());
    const Args read = orlith_gui::app::read_options(with_program);
    if (!parsed) {
        require(!parsed.error().empty(), "a refused command line has an error text");
        require(read == orlith_gui::app::fallback_args(), "a refused command line gives the fallback record");
        return;
    }
    require(read == *parsed, "start-up keeps the parsed record");

    const Args defaults = orlith_gui::app::fallback_args();
    if (parsed->symbol) {
        require(platform::log::is_valid_utf8(*parsed->symbol), "the symbol is valid UTF-8");
        require(any_word(words, [&](const std::string& w) { return w == *parsed->symbol; }),
                "the symbol is one of the words, unchanged", *parsed->symbol);
    }
    require(platform::log::is_valid_utf8(parsed->host), "the host is valid UTF-8");
    require(parsed->host == defaults.host ||
                given_value(words, "host", [&](std::string_view v) { return v == parsed->host; }),
            "the host is the default or a given value, unchanged", parsed->host);
    for (const auto& option : kNumeric) {
        const __int128 value = field_of(*parsed, option.name);
        const bool from_words = given_value(words, option.name, [&](std::string_view v) {
            const auto read_back = oracle_decimal(v, option.negative_allowed, option.low, option.high);
            return read_back && *read_back == value;
        });
        require(value == field_of(defaults, option.name) || from_words,
                "a numeric field is its default or a given plain decimal within range", option.name);
    }
    const auto again = orlith::args::parse_args(words_of(*parsed));
    require(again && *again == *parsed, "the record's own words give the record again");
}

void check_one_value(std::uint8_t which, std::string_view text) {
    const std::string value(text);
    if (which % 5 == 4) {
        // As a word of its own: the parser refuses "--host=" with nothing after it, and takes
        // a word that begins with a hyphen for an option; both are its own rules.
        const auto parsed = orlith::args::parse_args(std::vector<std::string>{"--host", value});
        if (value.starts_with('-')) return;
        require(parsed.has_value() == platform::log::is_valid_utf8(value), "a host is taken iff it is UTF-8", value);
        if (parsed) require(parsed->host == value, "the host is held unchanged", value);
        return;
    }
    const auto& option = kNumeric[which % 5];
    const auto expected = oracle_decimal(value, option.negative_allowed, option.low, option.high);
    const auto parsed = orlith::args::parse_args(std::vector<std::string>{"--" + std::string(option.name) + "=" + value});
    require(parsed.has_value() == expected.has_value(), "a value is taken iff it is plain decimal within range", value);
    if (parsed) require(field_of(*parsed, option.name) == *expected, "a taken value is the one written", value);
}

// The 25 code points of Unicode's White_Space property, listed here rather than asked of ICU.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The first or last code point of UTF-8 text, or nothing when that end is not well formed.
std::optional<char32_t> decode_at(std::string_view text, bool last) {
    if (text.empty()) return std::nullopt;
    std::size_t start = 0;
    if (last) {
        start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    }
    const std::string_view piece = text.substr(start, last ? std::string_view::npos : 4);
    const auto lead = static_cast<unsigned char>(piece[0]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || piece.size() < length || (last && piece.size() != length)) return std::nullopt;
    if (!platform::log::is_valid_utf8(piece.substr(0, length))) return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(piece[i]) & 0x3f);
    return c;
}

bool ascii_only(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void check_symbol(std::string_view text) {
    const std::string normalized = orlith_gui::normalize_symbol(text);
    require(orlith_gui::normalize_symbol(normalized) == normalized, "normalising is idempotent", text);
    require(std::ranges::none_of(normalized, [](char c) { return c >= 'a' && c <= 'z'; }),
            "no lower-case ASCII letter is left", normalized);
    for (bool last : {false, true}) {
        const auto end = decode_at(normalized, last);
        require(!end || !white_space(*end), "no white space is left at either end", normalized);
    }
    if (platform::log::is_valid_utf8(text)) {
        require(platform::log::is_valid_utf8(normalized), "valid UTF-8 stays valid", normalized);
    }
    if (ascii_only(text)) {
        // ASCII: a plain trim of the six ASCII blanks and a plain upper-casing.
        const auto first = text.find_first_not_of(" \t\n\v\f\r");
        std::string expected;
        if (first != std::string_view::npos) {
            expected = text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1);
        }
        std::ranges::transform(expected, expected.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
        require(normalized == expected, "ASCII symbols are trimmed and upper-cased", normalized);
    }
}

void require_answer_json(bool ok, std::string text) {
    const std::string answer = platform::webhost::detail::answer_text(ok, std::move(text));
    require(nlohmann::json::accept(answer), "the answer to the page is valid JSON", answer);
}

// Independent of the host's readers: a non-negative JSON integer written with digits only.
std::optional<std::uint64_t> plain_unsigned(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const std::string written = value.dump();
    const auto read = oracle_decimal(written, false, 0, std::numeric_limits<std::uint64_t>::max());
    if (!read) return std::nullopt;
    return static_cast<std::uint64_t>(*read);
}

void check_call(std::string_view message) {
    const auto call = platform::webhost::detail::parse_call(message);
    const auto whole = nlohmann::json::parse(message, nullptr, false);
    const bool well_formed = !whole.is_discarded() && whole.is_object() && whole.contains("cmd") &&
                             whole["cmd"].is_string() && (!whole.contains("args") || whole["args"].is_object());
    require(call.has_value() == well_formed, "a call is taken iff it is an object with a name and object args");
    if (!call) {
        require_answer_json(false, call.error());
        return;
    }
    require(call->args.is_object(), "the arguments are an object");

    platform::webhost::Invocation inv;
    inv.command = call->command;
    inv.args = call->args;
    const auto member = [&](const char* key) -> const nlohmann::json* {
        const auto it = inv.args.find(key);
        return it == inv.args.end() || it->is_null() ? nullptr : &*it;
    };

    const auto symbol = inv.arg_string("symbol");
    const auto* sent_symbol = member("symbol");
    require(symbol.has_value() == (sent_symbol != nullptr && sent_symbol->is_string()), "a symbol is a string");
    if (symbol) {
        require(*symbol == sent_symbol->get<std::string>(), "the symbol is read unchanged");
        check_symbol(*symbol);
        require_answer_json(true, nlohmann::json(orlith_gui::normalize_symbol(*symbol)).dump());
    } else {
        require_answer_json(false, symbol.error());
    }

    const auto depth = inv.arg_u64("depth");
    const auto* sent_depth = member("depth");
    const auto expected_depth = sent_depth ? plain_unsigned(*sent_depth) : std::nullopt;
    require(depth.has_value() == expected_depth.has_value(), "a depth is a plain non-negative integer");
    if (depth) {
        require(*depth == *expected_depth, "the depth is the number sent");
    } else {
        require(depth.error().find("depth") != std::string::npos, "the depth error names the key", depth.error());
        require_answer_json(false, depth.error());
    }

    const auto enabled = inv.arg_bool("enabled");
    const auto* sent_enabled = member("enabled");
    require(enabled.has_value() == (sent_enabled != nullptr && sent_enabled->is_boolean()), "enabled is a boolean");
    if (!enabled) require_answer_json(false, enabled.error());
}

std::vector<std::string> split_words(std::string_view rest) {
    std::vector<std::string> words;
    for (;;) {
        const auto nul = rest.find('\0');
        words.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos || words.size() == 16) break;
        rest.remove_prefix(nul + 1);
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check_command_line(rest.empty() ? std::vector<std::string>{} : split_words(rest));
            break;
        case 1:
            if (!rest.empty()) check_one_value(static_cast<std::uint8_t>(rest[0]), rest.substr(1));
            break;
        case 2:
            check_call(rest);
            break;
        default:
            check_symbol(rest);
            break;
    }
    return 0;
}
