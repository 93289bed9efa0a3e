#include "orlith/args.hpp"

#include "orlith/args_command.hpp"

#include <string>
#include <vector>

namespace orlith::args {

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "depth is read as unsigned 64-bit");

// Each default is rendered on first use and the same text serves every later description.
std::string_view default_port() {
    static const std::string text = std::to_string(kDefaultPort);
    return text;
}
std::string_view default_client_id() {
    static const std::string text = std::to_string(kDefaultClientId);
    return text;
}
std::string_view default_ibkr_rows() {
    static const std::string text = std::to_string(kDefaultIbkrRows);
    return text;
}
std::string_view default_depth() {
    static const std::string text = std::to_string(kDefaultDepth);
    return text;
}

std::expected<Args, std::string> parse_args(std::span<const std::string> words) {
    auto command = args_command();
    // The parser takes its words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        command->parse(std::move(reversed));
    } catch (const CLI::Error& e) {
        return std::unexpected(e.get_name() + ": " + e.what());
    }
    return read_args(*command);
}

}  // namespace orlith::args
