/*
 * Declares the command's options on a CLI11 parser and turns a parsed command back into a typed
 * record. No option is bound to a variable: values and default texts stay inside the CLI::App, and
 * read_args fetches them by option name after the parse. The validators attached here run during
 * the parse for given words and when the value is read for defaults. Failures while reading become
 * strings, and the first one in declaration order is returned.
 */
#include "orlith/args_command.hpp"

#include "platform/log/utf8.hpp"
#include "values.hpp"

#include <limits>
#include <string>

namespace orlith::args {
namespace {

constexpr const char* kGroup = "Args";

// An empty string tells CLI11 that the text is accepted; a non-empty one is the error message.
CLI::Validator text_rule() {
    return CLI::Validator(
        [](const std::string& text) {
            return platform::log::is_valid_utf8(text) ? std::string() : "not valid UTF-8 text";
        },
        "", "unicode");
}

// Accepts only what read_number<T> accepts and hands the parser the plain decimal form.
template <class T>
CLI::Validator decimal_rule() {
    return CLI::Validator(
        [](std::string& text) {
            // Range depends on T: for a 16-bit port, "65536" parses as a signed 64-bit number and
            // is then refused, while "-0" passes as 0. An unsigned 64-bit field refuses any "-",
            // even "-0".
            const auto value = read_number<T>(text);
            if (!value) {
                return "expected a decimal integer from " +
                       std::to_string(std::numeric_limits<T>::min()) + " to " +
                       std::to_string(std::numeric_limits<T>::max());
            }
            // Rewrites the parser's own copy, so "+007" is stored as "7".
            text = std::to_string(*value);
            return std::string();
        },
        "", "decimal");
}

CLI::Option* add_value(CLI::App& command, const std::string& name, const std::string& value_name,
                       const std::string& help) {
    return command.add_option(name, help)->type_name(value_name)->group(kGroup);
}

template <class T>
CLI::Option* add_number(CLI::App& command, const std::string& name, const std::string& value_name,
                        const std::string& help, std::string_view default_text) {
    // The rule must be attached with transform: check would discard the rewritten text.
    // default_str just records the text, which meets the rule when it is read.
    return add_value(command, name, value_name, help)
        ->default_str(std::string(default_text))
        ->transform(decimal_rule<T>());
}

// Takes the argument id, such as "client_id", not the option name "--client-id".
std::string missing(std::string_view id) {
    return "the following required argument was not provided: " + std::string(id);
}

// The final text of an option: its parsed value or, when it was not given, its default,
// both through the option's rules.
std::expected<std::string, std::string> required_text(const CLI::App& parsed, std::string_view id,
                                                      const std::string& name) {
    const CLI::Option* option = parsed.get_option_no_throw(name);
    // An unknown name yields null here instead of an exception. An omitted option passes as long
    // as it has a default text.
    if (option == nullptr || (option->count() == 0 && option->get_default_str().empty())) {
        return std::unexpected(missing(id));
    }
    try {
        // For an omitted option, as() runs the default through the validators, which can throw
        // even after a successful parse.
        return option->as<std::string>();
    } catch (const CLI::Error& e) {
        return std::unexpected(e.get_name() + ": " + e.what());
    }
}

template <class T>
std::expected<T, std::string> required_number(const CLI::App& parsed, std::string_view id,
                                              const std::string& name) {
    auto text = required_text(parsed, id, name);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    // Converts the text again because the option holds strings; a command whose option lacks the
    // decimal rule is still caught here.
    const auto value = read_number<T>(*text);
    if (!value) {
        return std::unexpected(std::string(id) + ": not a valid value: " + *text);
    }
    return *value;
}

// Absence is a normal result, so it gives nullopt rather than an error.
std::optional<std::string> optional_text(const CLI::App& parsed, const std::string& name) {
    const CLI::Option* option = parsed.get_option_no_throw(name);
    if (option == nullptr || option->count() == 0) {
        return std::nullopt;
    }
    return option->as<std::string>();
}

// The pointer refers into the argument, which must outlive its use; null means success.
template <class T>
const std::string* error_of(const std::expected<T, std::string>& value) {
    return value ? nullptr : &value.error();
}

}  // namespace

// The option names must match those read_args looks up. "symbol" has no dashes, which makes it
// positional, and it gets no default so that omission stays visible.
std::unique_ptr<CLI::App> args_command() {
    auto command = std::make_unique<CLI::App>("Level II market depth viewer", "orlith");
    add_value(*command, "symbol", "SYMBOL",
              "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
        ->check(text_rule());
    add_value(*command, "--host", "HOST", "IBKR host")
        ->default_str(std::string(kDefaultHost))
        ->check(text_rule());
    add_number<std::uint16_t>(*command, "--port", "PORT", "IBKR port", default_port());
    add_number<std::int32_t>(*command, "--client-id", "CLIENT_ID", "IBKR client ID",
                             default_client_id());
    add_number<std::int32_t>(*command, "--ibkr-rows", "IBKR_ROWS",
                             "Number of depth rows to request from IBKR", default_ibkr_rows());
    add_number<std::size_t>(*command, "--depth", "DEPTH",
                            "Initial display depth (runtime-adjustable with +/- keys)",
                            default_depth());
    return command;
}

std::expected<Args, std::string> read_args(const CLI::App& parsed) {
    const auto host = required_text(parsed, "host", "--host");
    const auto port = required_number<std::uint16_t>(parsed, "port", "--port");
    const auto client_id = required_number<std::int32_t>(parsed, "client_id", "--client-id");
    const auto ibkr_rows = required_number<std::int32_t>(parsed, "ibkr_rows", "--ibkr-rows");
    const auto depth = required_number<std::size_t>(parsed, "depth", "--depth");
    // The first failure in the declared order is the one reported.
    for (const std::string* error : {error_of(host), error_of(port), error_of(client_id),
                                     error_of(ibkr_rows), error_of(depth)}) {
        if (error != nullptr) {
            return std::unexpected(*error);
        }
    }
    // Reached once the five results hold values, which the dereferences rely on.
    return Args{.symbol = optional_text(parsed, "symbol"),
                .host = *host,
                .port = *port,
                .client_id = *client_id,
                .ibkr_rows = *ibkr_rows,
                .depth = *depth};
}

}  // namespace orlith::args
