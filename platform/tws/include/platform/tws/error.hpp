#pragma once
#include <string>

namespace platform::tws {

// A failure of the client, with a text meant for people (and for the caller's retry test:
// see `connect`).
struct Error {
    std::string message;

    const std::string& display() const noexcept { return message; }
    bool operator==(const Error&) const = default;
};

}  // namespace platform::tws
