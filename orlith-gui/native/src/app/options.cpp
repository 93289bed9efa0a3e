/*
 * Turns the process's words into the options record, replacing the whole record with the defaults
 * when parsing fails.
 */
#include "options.hpp"

#include <optional>
#include <utility>

namespace orlith_gui::app {

orlith::args::Args fallback_args() {
    using namespace orlith::args;
    return Args{.symbol = std::nullopt,
                .host = std::string(kDefaultHost),
                .port = kDefaultPort,
                .client_id = kDefaultClientId,
                .ibkr_rows = kDefaultIbkrRows,
                .depth = kDefaultDepth};
}

orlith::args::Args read_options(std::span<const std::string> words) {
    // Drops the program name; an empty list is passed as it is, since subspan(1) on it would be
    // undefined.
    auto parsed = orlith::args::parse_args(words.empty() ? words : words.subspan(1));
    return parsed ? std::move(*parsed) : fallback_args();
}

}  // namespace orlith_gui::app
