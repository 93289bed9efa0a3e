#pragma once
// The application context the host is built from: identity, windows, security policy,
// permissions, page scripts, window icon and the provider of the embedded page files.
// Plain data, no GTK type; read-only once the host is built.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webhost {

struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

struct Identity {
    std::string name;     // reported as the application's name
    std::string version;  // the version as text; must render `semver`
    Version semver;
    std::string identifier;  // reverse-domain id; names the per-user data and cache folders
};

struct Size {
    int width = 0;
    int height = 0;
};

// A window as it is created. Sizes are inner sizes in logical pixels.
struct WindowConfig {
    std::string label;
    bool create = true;              // created by the host when its loop is ready
    std::string url = "index.html";  // below app://localhost/
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
};

struct Security {
    // Content-Security-Policy sent with every HTML file; empty: none.
    std::string csp;
    // Whether the policy hashes of an HTML file are added to its policy.
    bool add_hashes = true;
};

// One grant: the named permissions for the windows with these labels. The permission names
// are the host's own (see permissions.hpp).
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};
using PermissionTable = std::vector<Capability>;

// A policy source expression such as 'sha256-...', for script-src or style-src.
struct CspSource {
    enum class Kind { script, style };
    Kind kind = Kind::script;
    std::string text;
};

// One embedded file as stored: its key (a path with one leading "/") and its stored bytes.
struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> stored;
};

// The embedded page files. Implementations hold no mutable state: the host calls them from
// any thread at once without a lock.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    // The file's bytes for exactly this key, decoded anew on every call; nothing when the key
    // is unknown (or its stored bytes cannot be decoded).
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
    virtual std::vector<AssetEntry> entries() const = 0;
    // The sources to add to the policy of this HTML file.
    virtual std::vector<CspSource> policy_hashes(std::string_view path) const = 0;
};

// RGBA, 8 bits per channel, rows top to bottom, no padding.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Context {
    Identity identity;
    std::vector<WindowConfig> windows;
    Security security;
    PermissionTable permissions;
    // Injected in this order into the top frame of every window's page before its own
    // scripts run; the host's API script is one of them (see bridge.hpp).
    std::vector<std::string> page_scripts;
    std::optional<Icon> icon;
    std::shared_ptr<const AssetProvider> assets;
};

}  // namespace platform::webhost
