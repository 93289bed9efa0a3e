/*
 * Checks how a request path becomes a response with status, media type, body and, for HTML, a
 * content security policy. serve_asset looks the file up in an AssetProvider, here a small
 * in-memory one, and adds the page's hashes to the configured policy. The policy merging and the
 * media types are also tested alone.
 */
#include "platform/webhost/serving.hpp"

#include <gtest/gtest.h>

#include <map>

namespace platform::webhost {
namespace {

TEST(PolicyWithHashes, AddsSourcesToTheirDirective) {
    const std::vector<CspSource> script{{CspSource::Kind::script, "'sha256-A'"}};
    const std::vector<CspSource> both{{CspSource::Kind::script, "'sha256-A'"},
                                      {CspSource::Kind::style, "'sha256-S'"},
                                      {CspSource::Kind::script, "'sha256-B'"}};
    struct Case {
        const char* policy;
        const std::vector<CspSource>* sources;
        const char* expected;
    };
    const std::vector<CspSource> none;
    // Hashes go to the directive of their kind. A missing directive is appended with 'self', an
    // existing one gets 'self' only if it lacks it, and its name is matched without regard to case
    // but kept as written. Extra spaces and empty directives are dropped even when there is
    // nothing to add. With `both`, A and B are collected in one script-src although the style hash
    // stands between them.
    const Case cases[] = {
        {"default-src 'self'; style-src 'self' 'unsafe-inline';", &script,
         "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A'"},
        {"script-src https://cdn.example", &script,
         "script-src https://cdn.example 'self' 'sha256-A'"},
        {"script-src 'self'", &script, "script-src 'self' 'sha256-A'"},
        {"Script-Src 'none'", &script, "Script-Src 'none' 'self' 'sha256-A'"},
        {"  default-src   'self' ;; img-src data: ", &none, "default-src 'self'; img-src data:"},
        {"default-src 'self'", &both,
         "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' "
         "'sha256-S'"},
        {"", &script, "script-src 'self' 'sha256-A'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy_with_hashes(c.policy, *c.sources), c.expected) << c.policy;
}

TEST(MediaType, FollowsTheExtension) {
    EXPECT_EQ(media_type("/index.html"), "text/html");
    EXPECT_EQ(media_type("/styles.css"), "text/css");
    EXPECT_EQ(media_type("/main.js"), "text/javascript");
    // Only the last extension counts, so "/main.js.map" is not a script. A name without a dot gets
    // the general type too.
    EXPECT_EQ(media_type("/main.js.map"), "application/octet-stream");
    EXPECT_EQ(media_type("/html"), "application/octet-stream");
}

// Serves files from a map by exact path. Only "/index.html" has a hash, so the other HTML page
// shows what happens to the policy when there is nothing to add.
class MapAssets final : public AssetProvider {
  public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
        auto it = files.find(std::string(path));
        if (it == files.end())
            return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<AssetEntry> entries() const override { return {}; }
    std::vector<CspSource> policy_hashes(std::string_view path) const override {
        if (path == "/index.html")
            return {{CspSource::Kind::script, "'sha256-A'"}};
        return {};
    }
    std::map<std::string, std::string> files{
        {"/index.html", "<html>"}, {"/docs/page.html", "<p>"}, {"/main.js", "js"}};
};

TEST(ServeAsset, MapsThePathAndSendsThePolicyWithHtmlOnly) {
    const MapAssets assets;
    const Security security{"default-src 'self'", true};
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* body;
        const char* policy;  // nullptr: no policy header
    };
    // The results fit one rule: a single trailing slash is removed and an empty rest means
    // "/index.html". So "/index.html/" is found, while "//" leaves "/" and "/main.js//" leaves
    // "/main.js/", which are not files.
    const Case cases[] = {
        {"", 200, "text/html", "<html>", "default-src 'self'; script-src 'self' 'sha256-A'"},
        {"/", 200, "text/html", "<html>", "default-src 'self'; script-src 'self' 'sha256-A'"},
        {"/index.html", 200, "text/html", "<html>",
         "default-src 'self'; script-src 'self' 'sha256-A'"},
        {"/index.html/", 200, "text/html", "<html>",
         "default-src 'self'; script-src 'self' 'sha256-A'"},
        {"/docs/page.html", 200, "text/html", "<p>", "default-src 'self'"},
        {"/main.js", 200, "text/javascript", "js", nullptr},
        {"/main.js//", 404, "text/plain", "not found", nullptr},
        {"//", 404, "text/plain", "not found", nullptr},
        {"/Main.js", 404, "text/plain", "not found", nullptr},
        {"index.html", 404, "text/plain", "not found", nullptr},
    };
    for (const auto& c : cases) {
        const auto r = serve_asset(assets, security, c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.path;
        EXPECT_EQ(r.policy.has_value(), c.policy != nullptr) << c.path;
        // A policy present on one side only is already reported above; the check here keeps the
        // test from reading an empty optional.
        if (c.policy && r.policy) {
            EXPECT_EQ(*r.policy, c.policy) << c.path;
        }
    }
}

TEST(ServeAsset, KeepsThePolicyAsConfiguredWithoutHashingOrWithoutPolicy) {
    const MapAssets assets;
    // With hashing off the text is sent unchanged, including the last semicolon that merging would
    // remove.
    EXPECT_EQ(serve_asset(assets, {"default-src 'self';", false}, "/").policy,
              "default-src 'self';");
    // An empty policy means no policy at all, even with hashing on, although policy_with_hashes
    // alone would make a script-src out of it.
    EXPECT_FALSE(serve_asset(assets, {"", true}, "/").policy);
}

}  // namespace
}  // namespace platform::webhost
