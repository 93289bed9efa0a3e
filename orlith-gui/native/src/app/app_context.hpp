#pragma once
// The application context of Velmora: identity, the window "main", the security policy, the
// permissions, the host's API script, the window icon, and the embedded page files.
#include "platform/webhost/context.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace orlith_gui::app {

struct EmbeddedFile {
    std::string_view path;                 // the key: the path below the page root with one "/"
    std::span<const std::uint8_t> stream;  // one complete Brotli stream of the whole file
};

struct PolicyHash {
    platform::webhost::CspSource::Kind kind;
    std::string_view source;  // 'sha256-...'
};

struct PageHashes {
    std::string_view path;  // an HTML file's key
    std::span<const PolicyHash> hashes;
};

// The embedded page files and the hashes that extend the policy. Constant data, generated at
// build time from orlith-gui/src; lookups compare keys exactly.
struct AssetTable {
    std::span<const EmbeddedFile> files;
    std::span<const PolicyHash> script_hashes;
    std::span<const PageHashes> page_script_hashes;
};

// The table of orlith-gui/src (index.html, styles.css, main.js).
AssetTable make_asset_table();

// Serves an AssetTable: every get decodes into a fresh buffer, so it is safe from any thread.
class EmbeddedAssets final : public platform::webhost::AssetProvider {
  public:
    explicit EmbeddedAssets(AssetTable table) : table_(table) {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
    std::vector<platform::webhost::AssetEntry> entries() const override;
    std::vector<platform::webhost::CspSource> policy_hashes(std::string_view path) const override;

  private:
    AssetTable table_;
};

// Decodes one complete Brotli stream; nothing when it is not one.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline';";

// The finished context for the host. Reads nothing from outside and cannot fail.
platform::webhost::Context build_app_context(AssetTable assets);

// The body of the thread that builds the context.
platform::webhost::Context context_thread_main(AssetTable assets);

}  // namespace orlith_gui::app
