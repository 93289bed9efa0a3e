/*
 * Builds the context that describes the application to the web host, and serves the page's files
 * out of an embedded table. build_app_context gathers identity, window, security policy,
 * permissions, page script and icon, and wraps the table in an EmbeddedAssets object. That object
 * looks files up by exact path and decodes the Brotli stream anew on each get, without caching the
 * result.
 */
#include "app/app_context.hpp"

#include "app/app_icon.hpp"

#include "platform/webhost/bridge.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace orlith_gui::app {
namespace {

namespace wh = platform::webhost;

// Linear search for an exact path. The result points into the table's own storage and is null when
// no entry matches.
const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
    auto it = std::ranges::find(files, path, &EmbeddedFile::path);
    return it == files.end() ? nullptr : &*it;
}

// The label "main" is also the window name listed in the permissions of build_app_context, so the
// two must be changed together.
wh::WindowConfig main_window() {
    wh::WindowConfig w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = "Velmora";
    w.inner_size = {1100, 600};
    w.min_inner_size = wh::Size{700, 300};
    w.max_inner_size = std::nullopt;
    w.resizable = true;
    w.decorated = true;
    w.visible = true;
    w.focused = true;
    w.maximized = false;
    w.fullscreen = false;
    w.always_on_top = false;
    return w;
}

}  // namespace

// Decodes a complete Brotli stream into a growing buffer. The result is all or nothing: damaged,
// truncated or overlong input gives nullopt, never the part decoded so far.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    // A first guess of four times the input: 10,000 bytes start with 40,000, 100 bytes with 1024.
    // The floor also keeps the size above zero, without which doubling could not grow it.
    std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size() * 4, 1024));
    std::size_t in_left = stream.size();
    const std::uint8_t* in = stream.data();
    std::size_t written = 0;
    for (;;) {
        // Recomputed on each pass because resizing may move the buffer. The input pointer and
        // count stay outside the loop, since the decoder continues from where it stopped.
        std::size_t out_left = out.size() - written;
        std::uint8_t* next_out = out.data() + written;
        // The whole stream is offered on the first call, so a request for more input means that it
        // was cut short.
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left,
                                                          &next_out, nullptr);
        written = static_cast<std::size_t>(next_out - out.data());
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (in_left != 0)
                return std::nullopt;  // bytes after the end of the stream
            out.resize(written);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt;  // an error, or a stream cut short
    }
}

// An unknown path and a stream that fails to decode both give nullopt, so a caller cannot tell
// them apart.
std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    const auto* file = find(table_.files, path);
    if (!file)
        return std::nullopt;
    return brotli_decode(file->stream);
}

// Lists the streams as they are stored, still compressed; only get decodes.
std::vector<wh::AssetEntry> EmbeddedAssets::entries() const {
    std::vector<wh::AssetEntry> out;
    out.reserve(table_.files.size());
    for (const auto& f : table_.files)
        out.push_back({f.path, f.stream});
    return out;
}

// The table-wide script hashes come first for any path, followed by those of the page itself. A
// path without an entry of its own gets just the shared ones.
std::vector<wh::CspSource> EmbeddedAssets::policy_hashes(std::string_view path) const {
    std::vector<wh::CspSource> out;
    for (const auto& h : table_.script_hashes)
        out.push_back({h.kind, std::string(h.source)});
    auto page = std::ranges::find(table_.page_script_hashes, path, &PageHashes::path);
    if (page != table_.page_script_hashes.end()) {
        for (const auto& h : page->hashes)
            out.push_back({h.kind, std::string(h.source)});
    }
    return out;
}

wh::Context build_app_context(AssetTable assets) {
    wh::Context c;
    c.identity = {"Velmora", "0.1.0", wh::Version{0, 1, 0}, "com.tarnwick.orlith"};
    c.windows.push_back(main_window());
    c.security = {std::string(content_security_policy), true};
    c.permissions = {{
        "main-capability",
        {"main"},
        {"core:default", "window:allow-close", "window:allow-set-always-on-top",
         "window:allow-set-title"},
    }};
    c.page_scripts = {std::string(wh::api_script())};
    c.icon = wh::Icon{window_icon_side, window_icon_side, draw_app_icon(window_icon_side)};
    c.assets = std::make_shared<EmbeddedAssets>(assets);
    return c;
}

wh::Context context_thread_main(AssetTable assets) {
    return build_app_context(assets);
}

}  // namespace orlith_gui::app
