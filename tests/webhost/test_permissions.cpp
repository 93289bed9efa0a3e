/*
 * Checks which host operations a window may call. Names sent by the page are turned into
 * operations by exact match, and a table of grants is built into an index that answers by window
 * label and operation. Building fails as a whole, with an error text, when a grant is not usable.
 */
#include "platform/webhost/permissions.hpp"

#include <gtest/gtest.h>

namespace platform::webhost {
namespace {

TEST(HostOps, NamesMatchExactly) {
    EXPECT_EQ(find_host_op("webhost:window.set_title"), HostOp::window_set_title);
    EXPECT_EQ(find_host_op("webhost:app.name"), HostOp::app_name);
    for (const char* near : {"webhost:Window.set_title", "webhost:window.set_title ",
                             "window.set_title", "webhost:window.", "WEBHOST:app.name", ""}) {
        EXPECT_FALSE(find_host_op(near)) << near;
    }
}

TEST(PermissionIndex, GrantsOpenOnlyTheirOperationsForTheirWindows) {
    // Each grant holds its own name, the window labels and the permissions. "core:default" covers
    // the app and event operations, "event:default" the event ones only, and window operations
    // need a permission each.
    const PermissionTable table{
        {"main", {"main"}, {"core:default", "window:allow-close", "window:allow-set-title"}},
        {"side", {"side"}, {"event:default"}}};
    auto index = PermissionIndex::build(table);
    ASSERT_TRUE(index) << index.error();
    struct Case {
        const char* window;
        HostOp op;
        bool allowed;
    };
    const Case cases[] = {
        {"main", HostOp::app_name, true},
        {"main", HostOp::app_identifier, true},
        {"main", HostOp::event_listen, true},
        {"main", HostOp::event_unlisten, true},
        {"main", HostOp::window_close, true},
        {"main", HostOp::window_set_title, true},
        {"main", HostOp::window_set_always_on_top, false},
        {"main", HostOp::window_set_size, false},
        {"side", HostOp::event_listen, true},
        {"side", HostOp::app_name, false},
        {"side", HostOp::window_close, false},
        {"Main", HostOp::app_name, false},
        {"", HostOp::app_name, false},
    };
    // A label that differs in case or is empty matches no grant and is refused.
    for (const auto& c : cases) {
        EXPECT_EQ(index->allows(c.window, c.op), c.allowed)
            << c.window << " " << host_op_name(c.op);
    }
}

TEST(PermissionIndex, RefusesUnknownPermissionsAndGrantsWithoutWindows) {
    auto unknown = PermissionIndex::build({{"main", {"main"}, {"window:allow-fly"}}});
    ASSERT_FALSE(unknown);
    // The error must name the permission, so that the faulty entry can be found.
    EXPECT_NE(unknown.error().find("window:allow-fly"), std::string::npos);
    EXPECT_FALSE(PermissionIndex::build({{"main", {}, {"core:default"}}}));
    // An empty table is valid, unlike a grant that lists no windows.
    EXPECT_TRUE(PermissionIndex::build({}));
}

}  // namespace
}  // namespace platform::webhost
