#pragma once
// The options record, read from the command line
//   [SYMBOL] [--host HOST] [--port PORT] [--client-id CLIENT_ID] [--ibkr-rows IBKR_ROWS]
//   [--depth DEPTH]
// Numbers are plain decimal: an optional sign and digits, nothing else; depth takes no "-".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orlith::args {

struct Args {
    std::optional<std::string> symbol;  // exactly as typed; absent when none was given
    std::string host;
    std::uint16_t port = 0;
    std::int32_t client_id = 0;
    std::int32_t ibkr_rows = 0;  // held as given, a negative count included
    std::size_t depth = 0;       // held as given, 0 included

    bool operator==(const Args&) const = default;
};

inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 30401;
inline constexpr std::int32_t kDefaultClientId = 1100;
inline constexpr std::int32_t kDefaultIbkrRows = 10;
inline constexpr std::size_t kDefaultDepth = 7;

// The numeric defaults as decimal text, each rendered once per process on first use; the
// views stay valid until the process ends.
std::string_view default_port();
std::string_view default_client_id();
std::string_view default_ibkr_rows();
std::string_view default_depth();

// Parses the words after the program name against args_command() (args_command.hpp) and
// reads the record. Every parser error is a value here, a help request included; nothing is
// printed.
std::expected<Args, std::string> parse_args(std::span<const std::string> words);

}  // namespace orlith::args
