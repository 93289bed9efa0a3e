/*
 * Reads the calls a page sends, writes the answers it gets back, and decides which addresses and
 * event names are acceptable. Bad input comes back as an error text or false, not as an exception.
 */
#include "protocol.hpp"

#include <algorithm>

namespace platform::webhost::detail {

std::expected<Call, std::string> parse_call(std::string_view message) {
    // With false as the last argument a syntax error gives a discarded value instead of throwing.
    auto call = nlohmann::json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object()) {
        return std::unexpected(std::string("malformed call: not a JSON object"));
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        return std::unexpected(std::string("malformed call: the command name is not a string"));
    }
    Call out{cmd->get<std::string>(), nlohmann::json::object()};
    if (auto args = call.find("args"); args != call.end()) {
        if (!args->is_object()) {
            return std::unexpected("invalid args for command `" + out.command +
                                   "`: the arguments are not an object");
        }
        out.args = std::move(*args);
    }
    return out;
}

std::string answer_text(bool ok, std::string text) {
    // The value is pasted into the answer unquoted, so text that is not JSON would break the whole
    // answer. Empty text fails this test too.
    if (ok && !nlohmann::json::accept(text)) {
        ok = false;
        text = "the command answered with a value that is not valid JSON";
    }
    if (ok)
        return R"({"ok":true,"value":)" + text + "}";
    // dump() adds the quotes and escapes. Its default handler throws on invalid UTF-8; this one
    // puts in the replacement character.
    return R"({"ok":false,"error":)" +
           nlohmann::json(std::move(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

bool navigation_allowed(std::string_view uri) {
    // A prefix ending in "/" leaves no room for a port, user info or another host.
    return uri.starts_with(page_origin) || uri == "app://localhost" || uri == "about:blank";
}

bool valid_event_name(std::string_view name) {
    // Explicit ranges keep the test independent of the locale; "a.b" fails because of the dot.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace platform::webhost::detail
