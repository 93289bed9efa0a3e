/*
 * Answers a page request with a file from the asset provider, its media type and, for HTML, a
 * content security policy. serve_asset() turns the request path into a key, and that key then
 * decides the file, the type and the policy alike. To add hashes, the policy text is split into
 * directives, extended and joined again. Nothing is kept between calls.
 */
#include "platform/webhost/serving.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::webhost {
namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j]))
            ++j;
        if (j > i)
            out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        // Without a ";" find() gives npos, which min() turns into the rest of the text. For "a b;
        // c" the first piece ends at 3 and 4 characters are removed; the second piece " c" ends at
        // its size, 2.
        const auto end = std::min(policy.find(';'), policy.size());
        auto parts = words(policy.substr(0, end));
        // Stray separators, as in "a;;b" or a trailing ";", give pieces without words, which are
        // dropped.
        if (!parts.empty()) {
            Directive d{std::move(parts.front()), {}};
            d.sources.assign(std::make_move_iterator(parts.begin() + 1),
                             std::make_move_iterator(parts.end()));
            out.push_back(std::move(d));
        }
        policy.remove_prefix(std::min(end + 1, policy.size()));
    }
    return out;
}

// Directive names are compared without regard to ASCII case, so an existing "Script-Src" is
// extended rather than joined by a second directive, which browsers would ignore.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

void add_sources(std::vector<Directive>& policy, std::string_view name, CspSource::Kind kind,
                 std::span<const CspSource> sources) {
    // With no source of this kind the policy must stay as it is: creating the directive would
    // replace the fallback to default-src.
    if (std::ranges::none_of(sources, [&](const CspSource& s) { return s.kind == kind; }))
        return;
    auto it =
        std::ranges::find_if(policy, [&](const Directive& d) { return same_name(d.name, name); });
    if (it == policy.end())
        it = policy.insert(policy.end(), Directive{std::string(name), {}});
    // A newly created directive no longer inherits from default-src, so without 'self' the page's
    // own files would stop loading.
    if (std::ranges::find(it->sources, "'self'") == it->sources.end())
        it->sources.emplace_back("'self'");
    for (const auto& s : sources) {
        if (s.kind == kind)
            it->sources.push_back(s.text);
    }
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// For example, "default-src 'self'" with one script source 'sha256-x' becomes "default-src 'self';
// script-src 'self' 'sha256-x'".
std::string policy_with_hashes(std::string_view policy, std::span<const CspSource> sources) {
    auto directives = parse_policy(policy);
    add_sources(directives, "script-src", CspSource::Kind::script, sources);
    add_sources(directives, "style-src", CspSource::Kind::style, sources);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

std::string_view media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    // The order of the entries does not matter, because the dot is part of each suffix: "a.mjs"
    // does not end in ".js". Matching is case-sensitive.
    for (const auto& [ext, type] : types) {
        if (ends_with(path, ext))
            return type;
    }
    return "application/octet-stream";
}

AssetResponse serve_asset(const AssetProvider& assets, const Security& security,
                          std::string_view request_path) {
    std::string_view key = request_path;
    // "/" becomes empty and then the index page, while "/a/" becomes "/a". The removal must come
    // before the empty test.
    if (ends_with(key, "/"))
        key.remove_suffix(1);
    if (key.empty())
        key = "/index.html";

    auto text_response = [](int status, std::string_view text) {
        return AssetResponse{status, "text/plain", std::nullopt, {text.begin(), text.end()}};
    };
    auto body = assets.get(key);
    if (!body)
        return text_response(404, "not found");

    AssetResponse response{200, std::string(media_type(key)), std::nullopt, std::move(*body)};
    // Tests the key, not the request path, so a request for "/" also gets the policy of the index
    // page.
    if (ends_with(key, ".html") && !security.csp.empty()) {
        response.policy = security.add_hashes
                              ? policy_with_hashes(security.csp, assets.policy_hashes(key))
                              : security.csp;
    }
    return response;
}

}  // namespace platform::webhost
