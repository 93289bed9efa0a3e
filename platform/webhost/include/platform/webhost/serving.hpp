#pragma once
// How the host answers a request of its page scheme from the context's asset provider.
// Pure functions: no GTK, safe from any thread.
#include "platform/webhost/context.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webhost {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::optional<std::string> policy;  // the Content-Security-Policy header, when one is sent
    std::vector<std::uint8_t> body;
};

// The policy with the sources added: script sources to "script-src", style sources to
// "style-src"; a missing directive is created, "'self'" is added to it when it lacks it, then
// the sources follow in their order. Directives are written "name src src" and joined by "; ".
std::string policy_with_hashes(std::string_view policy, std::span<const CspSource> sources);

// The media type by the file name's extension ("application/octet-stream" when unknown).
std::string_view media_type(std::string_view path);

// One trailing "/" is dropped and "" means "/index.html"; a key the provider has no file for
// gets 404. Only keys ending in ".html" carry the policy.
AssetResponse serve_asset(const AssetProvider& assets, const Security& security,
                          std::string_view request_path);

}  // namespace platform::webhost
