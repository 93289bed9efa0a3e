/*
 * Renders subscription errors and notices as text, leaving out the code when the client itself
 * raised the error.
 */
#include "platform/tws/items.hpp"

#include <fmt/format.h>

namespace platform::tws {

std::string display(const SubscriptionError& error) {
    if (error.code == client_error_code) return error.message;
    return fmt::format("error {}: {}", error.code, error.message);
}

std::string display(const Notice& notice) { return fmt::format("notice {}: {}", notice.code, notice.message); }

}  // namespace platform::tws
