/*
 * Decides whether a context is fit to build the host from, stopping at the first fault. The checks
 * run from the identity through assets and icon to the windows, and end with the permission table.
 * Success hands back the resolved index, so the table is checked and resolved in a single pass.
 */
#include "validate.hpp"

#include <fmt/format.h>

#include <set>

namespace platform::webhost::detail {
namespace {

bool positive(const Size& s) {
    return s.width > 0 && s.height > 0;
}

std::expected<void, std::string> check_window(const WindowConfig& w) {
    auto fault = [&](std::string_view why) {
        return std::unexpected(fmt::format("the window `{}` {}", w.label, why));
    };
    if (!positive(w.inner_size))
        return fault("has a size that is not positive");
    if (w.min_inner_size && !positive(*w.min_inner_size))
        return fault("has a minimum size that is not positive");
    if (w.max_inner_size && !positive(*w.max_inner_size))
        return fault("has a maximum size that is not positive");
    // Each axis is compared by itself and equal limits pass: a minimum of 400x300 with a maximum
    // of 800x200 fails on the height.
    if (w.min_inner_size && w.max_inner_size &&
        (w.max_inner_size->width < w.min_inner_size->width ||
         w.max_inner_size->height < w.min_inner_size->height)) {
        return fault("has a maximum size below its minimum size");
    }
    return {};
}

}  // namespace

std::expected<PermissionIndex, std::string> check_context(const Context& context) {
    const auto& id = context.identity;
    if (id.name.empty() || id.identifier.empty()) {
        return std::unexpected(std::string("the application needs a name and an identifier"));
    }
    const auto semver = fmt::format("{}.{}.{}", id.semver.major, id.semver.minor, id.semver.patch);
    // Compared as text, so 1.2.0 must be written "1.2.0"; "1.2" or "v1.2.0" is refused.
    if (id.version != semver) {
        return std::unexpected(
            fmt::format("the version `{}` is not the semantic version {}", id.version, semver));
    }
    if (!context.assets)
        return std::unexpected(std::string("the context has no asset provider"));
    // The sign tests come first because the casts would turn a negative side into a huge unsigned
    // one. At four bytes per pixel, a 2x3 icon needs 24 bytes.
    if (context.icon &&
        (context.icon->width <= 0 || context.icon->height <= 0 ||
         context.icon->rgba.size() != 4u * static_cast<unsigned>(context.icon->width) *
                                          static_cast<unsigned>(context.icon->height))) {
        return std::unexpected(std::string("the window icon's pixels do not match its size"));
    }
    std::set<std::string> labels;
    for (const auto& w : context.windows) {
        if (w.label.empty())
            return std::unexpected(std::string("a window has an empty label"));
        // insert() reports false in second when the label is already there. Permissions are looked
        // up by label, so two windows with the same one could not be told apart.
        if (!labels.insert(w.label).second) {
            return std::unexpected(fmt::format("the window label `{}` is used twice", w.label));
        }
        if (auto ok = check_window(w); !ok)
            return std::unexpected(ok.error());
    }
    return PermissionIndex::build(context.permissions);
}

}  // namespace platform::webhost::detail
