#pragma once
// The texts exchanged with the page's API script: a call is {"cmd": name, "args": object},
// an answer {"ok": true, "value": json} or {"ok": false, "error": text}. No GTK here.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace platform::webhost::detail {

struct Call {
    std::string command;
    nlohmann::json args;  // always an object; {} when the page sent none
};

// Refuses anything but an object with a string "cmd" and, when present, an object "args".
std::expected<Call, std::string> parse_call(std::string_view message);

// The answer text for the page. A resolution whose text is not valid JSON becomes a
// rejection saying so; an error text that is not valid UTF-8 is repaired.
std::string answer_text(bool ok, std::string text);

// The page's origin; everything the host serves lies below it.
inline constexpr std::string_view page_origin = "app://localhost/";

// Navigation stays on the embedded page: below app://localhost/, or about:blank.
bool navigation_allowed(std::string_view uri);

// Event names: non-empty, ASCII letters, digits and "-/:_" only.
bool valid_event_name(std::string_view name);

}  // namespace platform::webhost::detail
