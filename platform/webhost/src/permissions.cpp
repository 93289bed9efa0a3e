/*
 * Maps the host's operations to command names and permissions, and resolves a context's grants
 * into sets of operations per window label. One table feeds both directions: lookups by name or
 * operation scan it, and expand() collects the rows that carry a permission.
 * PermissionIndex::build() merges those sets once, so allows() needs only a map and a set lookup
 * and never sees a permission name.
 */
#include "platform/webhost/permissions.hpp"

#include <fmt/format.h>

#include <array>

namespace platform::webhost {
namespace {

struct OpInfo {
    HostOp op;
    std::string_view name;
    std::string_view permission;
};

// A new operation needs a row here and a larger array size; without the row, info() would answer
// with the app_name entry.
constexpr std::array<OpInfo, 9> ops{{
    {HostOp::app_name, "webhost:app.name", "app:default"},
    {HostOp::app_version, "webhost:app.version", "app:default"},
    {HostOp::app_identifier, "webhost:app.identifier", "app:default"},
    {HostOp::event_listen, "webhost:event.listen", "event:default"},
    {HostOp::event_unlisten, "webhost:event.unlisten", "event:default"},
    {HostOp::window_close, "webhost:window.close", "window:allow-close"},
    {HostOp::window_set_always_on_top, "webhost:window.set_always_on_top",
     "window:allow-set-always-on-top"},
    {HostOp::window_set_title, "webhost:window.set_title", "window:allow-set-title"},
    {HostOp::window_set_size, "webhost:window.set_size", "window:allow-set-size"},
}};

const OpInfo& info(HostOp op) {
    for (const auto& i : ops) {
        if (i.op == op)
            return i;
    }
    return ops.front();  // unreachable: every enumerator is listed
}

// The operations a permission opens; nothing when the name is unknown.
std::optional<std::set<HostOp>> expand(std::string_view permission) {
    std::set<HostOp> out;
    auto add_group = [&](std::string_view group) {
        for (const auto& i : ops) {
            if (i.permission == group)
                out.insert(i.op);
        }
    };
    // No row carries this name, so it is expanded by hand into two groups: three app operations
    // and two event operations, five in total.
    if (permission == "core:default") {
        add_group("app:default");
        add_group("event:default");
    } else {
        add_group(permission);
    }
    // A known permission opens at least one operation, so an empty set can only mean that no row
    // matched the name.
    if (out.empty())
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<HostOp> find_host_op(std::string_view command) {
    for (const auto& i : ops) {
        if (i.name == command)
            return i.op;
    }
    return std::nullopt;
}

std::string_view host_op_name(HostOp op) {
    return info(op).name;
}

std::string_view host_op_permission(HostOp op) {
    return info(op).permission;
}

std::expected<PermissionIndex, std::string> PermissionIndex::build(const PermissionTable& table) {
    PermissionIndex index;
    for (const auto& grant : table) {
        // Refused before its permissions are read, since the loop over labels below would
        // otherwise drop such a grant silently.
        if (grant.windows.empty()) {
            return std::unexpected(fmt::format("the grant `{}` names no window", grant.identifier));
        }
        for (const auto& permission : grant.permissions) {
            auto opened = expand(permission);
            if (!opened) {
                return std::unexpected(
                    fmt::format("the grant `{}` names the unknown permission `{}`",
                                grant.identifier, permission));
            }
            for (const auto& label : grant.windows) {
                // Grants add up: a label named by several grants gets the union of their
                // operations, and repeats vanish in the set.
                index.allowed_[label].insert(opened->begin(), opened->end());
            }
        }
    }
    return index;
}

bool PermissionIndex::allows(std::string_view window_label, HostOp op) const {
    auto it = allowed_.find(std::string(window_label));
    // A label without any grant has no entry and is refused everything.
    return it != allowed_.end() && it->second.contains(op);
}

}  // namespace platform::webhost
