/*
 * Reads single arguments out of a page's call and turns every problem into an error text that
 * names the argument and the command. The readers first go through member(), which settles whether
 * a usable value exists, and then test the JSON type themselves. No value is converted from
 * another type, so "5" is not accepted as a number.
 */
#include "platform/webhost/app.hpp"

#include <fmt/format.h>

namespace platform::webhost {
namespace {

std::string arg_error(const Invocation& inv, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, inv.command, why);
}

// The member, or the reason it cannot be read.
std::expected<const nlohmann::json*, std::string> member(const Invocation& inv, std::string_view key) {
    // find() on a value that is not an object returns end(), so without this test such arguments
    // would be reported as "missing".
    if (!inv.args.is_object()) return std::unexpected(arg_error(inv, key, "the arguments are not an object"));
    auto it = inv.args.find(key);
    if (it == inv.args.end()) return std::unexpected(arg_error(inv, key, "missing"));
    if (it->is_null()) return std::unexpected(arg_error(inv, key, "null"));
    // Points into inv.args, so it holds only while the invocation is alive and its arguments stay
    // unchanged.
    return &*it;
}

}  // namespace

std::expected<std::string, std::string> Invocation::arg_string(std::string_view key) const {
    auto m = member(*this, key);
    if (!m) return std::unexpected(m.error());
    if (!(*m)->is_string()) return std::unexpected(arg_error(*this, key, "expected a string"));
    return (*m)->get<std::string>();
}

std::expected<std::uint64_t, std::string> Invocation::arg_u64(std::string_view key) const {
    auto m = member(*this, key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // is_number_integer() is also true for unsigned values, so this test must come after the
    // unsigned one. The parser stores 3 as unsigned and -3 as signed, which leaves -3 to be
    // refused here.
    if (v.is_number_integer()) {
        return std::unexpected(arg_error(*this, key, "expected a non-negative integer, got a negative one"));
    }
    if (v.is_number_float()) {
        return std::unexpected(
            arg_error(*this, key, "expected an integer, got a number with a fraction or an exponent"));
    }
    return std::unexpected(arg_error(*this, key, "expected an unsigned integer"));
}

std::expected<bool, std::string> Invocation::arg_bool(std::string_view key) const {
    auto m = member(*this, key);
    if (!m) return std::unexpected(m.error());
    if (!(*m)->is_boolean()) return std::unexpected(arg_error(*this, key, "expected a boolean"));
    return (*m)->get<bool>();
}

}  // namespace platform::webhost
