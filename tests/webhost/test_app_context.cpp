/*
 * Checks the assets and context that the application hands to the web host: embedded page files,
 * their content security policy, the window description and the permissions. Every test builds its
 * own table with make_asset_table() and follows it through decoding, serving, context checks or
 * the permission index, so no state is shared. The expected script hash is worked out here with
 * GLib, independently of the stored one, so a stale hash shows up.
 */
#include "app/app_context.hpp"

#include "app/app_icon.hpp"

#include "platform/webhost/bridge.hpp"
#include "platform/webhost/permissions.hpp"
#include "platform/webhost/serving.hpp"
#include "validate.hpp"

#include <glib.h>
#include <gtest/gtest.h>


namespace orlith_gui::app {
namespace {

namespace wh = platform::webhost;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// 'sha256-' + padded Base64 of the SHA-256 of `text` + '.
std::string policy_hash(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 digest[32];
    // In and out value: it passes the buffer's capacity to g_checksum_get_digest(), which replaces
    // it with the number of bytes written, 32 for SHA-256.
    gsize size = sizeof digest;
    g_checksum_get_digest(sum, digest, &size);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, size);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

std::string crlf_to_lf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows, so a CR LF b CR c becomes a LF b CR c. The bounds
        // test stands before the look at i + 1, so a CR at the very end is kept.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}

TEST(AssetTable, HoldsTheThreePageFilesAsBrotliStreamsWithA22BitWindow) {
    const auto table = make_asset_table();
    std::vector<std::string_view> keys;
    for (const auto& f : table.files)
        keys.push_back(f.path);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"/styles.css", "/main.js", "/index.html"}));
    for (const auto& f : table.files) {
        // Window bits as the stream header declares them: 1, then 3 bits of WBITS - 17.
        ASSERT_FALSE(f.stream.empty());
        // For 22 bits, 22 - 17 = 5, binary 101; placed above the leading 1 bit that gives 1011, or
        // 0x0B. The mask drops the upper four bits, which are not part of the window size.
        EXPECT_EQ(f.stream[0] & 0x0F, 0x0B) << f.path;
        auto decoded = brotli_decode(f.stream);
        ASSERT_TRUE(decoded) << f.path;
        EXPECT_FALSE(decoded->empty()) << f.path;
    }
    ASSERT_EQ(table.page_script_hashes.size(), 1u);
    EXPECT_EQ(table.page_script_hashes[0].path, "/index.html");
    // The page has an entry of its own but adds no hashes; the script's hash is in script_hashes,
    // which is not tied to a page.
    EXPECT_TRUE(table.page_script_hashes[0].hashes.empty());
}

TEST(AssetTable, TheScriptHashIsTakenOverTheLfText) {
    const auto table = make_asset_table();
    ASSERT_EQ(table.script_hashes.size(), 1u);
    EXPECT_EQ(table.script_hashes[0].kind, wh::CspSource::Kind::script);
    const std::string stored(table.script_hashes[0].source);
    // Eight characters for the opening quote and sha256-, 44 for the padded Base64 of 32 bytes,
    // and one closing quote make 53.
    EXPECT_EQ(stored.size(), 53u);

    auto script = EmbeddedAssets(table).get("/main.js");
    ASSERT_TRUE(script);
    const auto raw = text_of(*script);
    // Without a CR LF in the file both hashes below would be equal, and the test could not tell
    // which text was hashed.
    ASSERT_NE(raw.find("\r\n"), std::string::npos)
        << "the page script is kept with CR LF line ends";
    EXPECT_EQ(policy_hash(crlf_to_lf(raw)), stored);
    EXPECT_NE(policy_hash(raw), stored);
}

TEST(EmbeddedAssets, ServesThePageUnderItsPolicy) {
    const EmbeddedAssets assets(make_asset_table());
    const auto context = build_app_context(make_asset_table());
    // The context's csp followed by a script-src directive that carries the script's hash. The
    // comparison is exact, so order and spacing count.
    const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
        std::string(make_asset_table().script_hashes[0].source);
    struct Case {
        const char* path;
        const char* key;
        const char* type;
        bool with_policy;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html", true},
        {"/index.html", "/index.html", "text/html", true},
        {"/styles.css", "/styles.css", "text/css", false},
        {"/main.js", "/main.js", "text/javascript", false},
    };
    for (const auto& c : cases) {
        const auto r = wh::serve_asset(*context.assets, context.security, c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(r.body, assets.get(c.key)) << c.path;
        if (c.with_policy) {
            EXPECT_EQ(r.policy, policy) << c.path;
        } else {
            EXPECT_FALSE(r.policy) << c.path;
        }
    }
    EXPECT_EQ(wh::serve_asset(*context.assets, context.security, "/favicon.ico").status, 404);
    EXPECT_FALSE(assets.get("/favicon.ico"));
    // Keys match exactly: letter case counts and the leading slash is required.
    EXPECT_FALSE(assets.get("/MAIN.js"));
    EXPECT_FALSE(assets.get("main.js"));
}

TEST(EmbeddedAssets, ListsEntriesAndHashesOfBothMaps) {
    const auto table = make_asset_table();
    const EmbeddedAssets assets(table);
    const auto entries = assets.entries();
    ASSERT_EQ(entries.size(), table.files.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].path, table.files[i].path);
        // Equal addresses, not just equal bytes: an entry views the same memory as the table's
        // stream, so listing copies no compressed data.
        EXPECT_EQ(entries[i].stored.data(), table.files[i].stream.data());
        EXPECT_EQ(entries[i].stored.size(), table.files[i].stream.size());
    }
    // The table has no entry for /other.html, yet that page gets the script's hash; /index.html
    // gets the same single hash because its own list is empty.
    for (const char* page : {"/index.html", "/other.html"}) {
        const auto hashes = assets.policy_hashes(page);
        ASSERT_EQ(hashes.size(), 1u) << page;
        EXPECT_EQ(hashes[0].text, table.script_hashes[0].source);
    }
}

TEST(BrotliDecode, RefusesStreamsThatAreCutOrFollowedByBytes) {
    const auto stream = make_asset_table().files[0].stream;
    std::vector<std::uint8_t> cut(stream.begin(), stream.end() - 1);
    std::vector<std::uint8_t> longer(stream.begin(), stream.end());
    // One extra byte after a complete stream must make the decode fail: reaching the end of the
    // stream is not enough, the input has to be used up as well.
    longer.push_back(0);
    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decode(cut));
    EXPECT_FALSE(brotli_decode(longer));
    EXPECT_FALSE(brotli_decode(garbage));
    EXPECT_TRUE(brotli_decode(stream));
}

TEST(BuildAppContext, DescribesVelmoraAndItsMainWindow) {
    const auto c = build_app_context(make_asset_table());
    EXPECT_EQ(c.identity.name, "Velmora");
    EXPECT_EQ(c.identity.version, "0.1.0");
    EXPECT_EQ(c.identity.identifier, "com.tarnwick.orlith");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Velmora");
    EXPECT_EQ(w.inner_size.width, 1100);
    EXPECT_EQ(w.inner_size.height, 600);
    ASSERT_TRUE(w.min_inner_size);
    EXPECT_EQ(w.min_inner_size->width, 700);
    EXPECT_EQ(w.min_inner_size->height, 300);
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_TRUE(w.resizable && w.decorated && w.visible && w.focused);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top);
    EXPECT_EQ(c.security.csp, "default-src 'self'; style-src 'self' 'unsafe-inline';");
    EXPECT_EQ(c.security.csp.size(), 53u);
    EXPECT_TRUE(c.security.add_hashes);
    EXPECT_EQ(c.page_scripts, std::vector<std::string>{std::string(wh::api_script())});
    ASSERT_TRUE(c.icon);
    EXPECT_EQ(c.icon->width, 32);
    EXPECT_EQ(c.icon->height, 32);
    EXPECT_EQ(c.icon->rgba.size(), 4096u);
    // The same drawing as the packaged icons.
    EXPECT_EQ(c.icon->rgba, draw_app_icon(32));
    auto checked = wh::detail::check_context(c);
    EXPECT_TRUE(checked) << checked.error();
}

TEST(BuildAppContext, GrantsTheMainWindowTheDefaultsAndThreeWindowOperations) {
    auto index = wh::PermissionIndex::build(build_app_context(make_asset_table()).permissions);
    ASSERT_TRUE(index) << index.error();
    using Op = wh::HostOp;
    const std::pair<Op, bool> main_cases[] = {
        {Op::app_name, true},         {Op::app_version, true},
        {Op::app_identifier, true},   {Op::event_listen, true},
        {Op::event_unlisten, true},   {Op::window_close, true},
        {Op::window_set_title, true}, {Op::window_set_always_on_top, true},
        {Op::window_set_size, false},
    };
    // Each operation is also asked for a label that no window here has, which must be refused even
    // where main is allowed. The window_set_size row shows that main itself is refused what it was
    // not granted.
    for (const auto& [op, allowed] : main_cases) {
        EXPECT_EQ(index->allows("main", op), allowed) << wh::host_op_name(op);
        EXPECT_FALSE(index->allows("other", op)) << wh::host_op_name(op);
    }
}

}  // namespace
}  // namespace orlith_gui::app
