#pragma once
// The checks a context must pass before the host is built from it. No GTK here.
#include "platform/webhost/context.hpp"
#include "platform/webhost/permissions.hpp"

#include <expected>
#include <string>

namespace platform::webhost::detail {

// The context's permission table resolved, or the first fault found: an empty name or
// identifier, a version text that is not the semantic version, no asset provider, an empty
// or repeated window label, a size that is not positive, a maximum below the minimum, an
// unknown permission.
std::expected<PermissionIndex, std::string> check_context(const Context& context);

}  // namespace platform::webhost::detail
