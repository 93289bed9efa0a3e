#pragma once
// The host's own operations that a page may invoke, and the permissions that open them.
//
// Operation names, as the page sends them to `webhost.invoke`:
//   webhost:app.name, webhost:app.version, webhost:app.identifier
//   webhost:event.listen {event}, webhost:event.unlisten {event}
//   webhost:window.close, webhost:window.set_always_on_top {enabled},
//   webhost:window.set_title {title}, webhost:window.set_size {width, height}
// Permission names, as a context grants them:
//   core:default        every app.* and event.* operation
//   app:default, event:default
//   window:allow-close, window:allow-set-always-on-top, window:allow-set-title,
//   window:allow-set-size
#include "platform/webhost/context.hpp"

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::webhost {

enum class HostOp {
    app_name,
    app_version,
    app_identifier,
    event_listen,
    event_unlisten,
    window_close,
    window_set_always_on_top,
    window_set_title,
    window_set_size,
};

// Every host operation's command name starts with this.
inline constexpr std::string_view host_op_prefix = "webhost:";

// The operation with exactly this command name.
std::optional<HostOp> find_host_op(std::string_view command);
std::string_view host_op_name(HostOp op);
// The narrowest permission that opens the operation (named in refusals).
std::string_view host_op_permission(HostOp op);

// The permission table resolved to the operations each window label may invoke.
class PermissionIndex {
  public:
    // Fails on a permission name the host does not know or a grant that names no window.
    static std::expected<PermissionIndex, std::string> build(const PermissionTable& table);

    bool allows(std::string_view window_label, HostOp op) const;

  private:
    std::unordered_map<std::string, std::set<HostOp>> allowed_;
};

}  // namespace platform::webhost
