// Build-time embedder of the page files: writes a C++ source that defines an AssetTable
// function with one Brotli stream per file (quality 11, 22-bit window) and the policy hashes.
//
//   embed_assets --output FILE --header HEADER --namespace NS --function NAME --root DIR
//                --file KEY=RELATIVE_PATH ... [--script-hash KEY ...] [--page KEY ...]
//
// Files keep the order given. A --script-hash file gets the SHA-256 hash of its text with every
// CR LF replaced by LF; a --page file gets an entry (empty) among the page hashes.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::string output, header, ns, function, root;
    std::vector<std::pair<std::string, std::string>> files;  // key, relative path
    std::vector<std::string> script_hashes, pages;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc)
            fail("missing value after " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--output")
            o.output = value;
        else if (flag == "--header")
            o.header = value;
        else if (flag == "--namespace")
            o.ns = value;
        else if (flag == "--function")
            o.function = value;
        else if (flag == "--root")
            o.root = value;
        else if (flag == "--script-hash")
            o.script_hashes.push_back(value);
        else if (flag == "--page")
            o.pages.push_back(value);
        else if (flag == "--file") {
            const auto eq = value.find('=');
            if (eq == std::string::npos || value[0] != '/')
                fail("--file wants /KEY=PATH: " + value);
            const auto key = value.substr(0, eq);
            // Keys are written into C++ string literals.
            if (key.find_first_not_of(
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/") !=
                std::string::npos) {
                fail("a key may hold only letters, digits and ._-/: " + key);
            }
            o.files.emplace_back(key, value.substr(eq + 1));
        } else {
            fail("unknown option " + std::string(flag));
        }
    }
    if (o.output.empty() || o.header.empty() || o.ns.empty() || o.function.empty() ||
        o.root.empty() || o.files.empty()) {
        fail("--output, --header, --namespace, --function, --root and --file are required");
    }
    return o;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::string& data, const std::string& key) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               out.data())) {
        fail("Brotli could not compress " + key);
    }
    out.resize(size);
    // The stream must give back exactly the file.
    std::string back(data.size(), '\0');
    std::size_t back_size = back.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &back_size,
                                reinterpret_cast<std::uint8_t*>(back.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        back_size != data.size() || back != data) {
        fail("the Brotli stream of " + key + " does not decode to the file");
    }
    return out;
}

std::string script_hash(const std::string& text) {
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        normalised += text[i];
    }
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(normalised.data()),
                      static_cast<gssize>(normalised.size()));
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(sum, digest, &digest_size);
    g_checksum_free(sum);
    gchar* base64 = g_base64_encode(digest, digest_size);
    std::string out = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return out;
}

bool listed(const std::vector<std::pair<std::string, std::string>>& files, const std::string& key) {
    for (const auto& f : files) {
        if (f.first == key)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::ostringstream src;
    src << "// Generated at build time by embed_assets from " << o.root << ": do not edit.\n"
        << "#include \"" << o.header << "\"\n\n"
        << "namespace " << o.ns << " {\nnamespace {\n\n"
        << "using Kind = platform::webhost::CspSource::Kind;\n"
        << "using orlith_gui::app::EmbeddedFile;\n"
        << "using orlith_gui::app::PageHashes;\n"
        << "using orlith_gui::app::PolicyHash;\n\n";
    std::vector<std::string> hashes;
    for (std::size_t n = 0; n < o.files.size(); ++n) {
        const auto& [key, rel] = o.files[n];
        const std::string data = read_file(o.root + "/" + rel);
        const auto stream = compress(data, key);
        src << "// " << key << ": " << data.size() << " bytes stored as " << stream.size() << "\n"
            << "constexpr std::uint8_t stream_" << n << "[] = {";
        for (std::size_t i = 0; i < stream.size(); ++i) {
            src << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(stream[i]) << ",";
        }
        src << "\n};\n\n";
        for (const auto& h : o.script_hashes) {
            if (h == key)
                hashes.push_back(script_hash(data));
        }
    }
    for (const auto& key : o.script_hashes) {
        if (!listed(o.files, key))
            fail("--script-hash names a file that is not embedded: " + key);
    }
    for (const auto& key : o.pages) {
        if (!listed(o.files, key))
            fail("--page names a file that is not embedded: " + key);
    }
    src << "constexpr EmbeddedFile files[] = {\n";
    for (std::size_t n = 0; n < o.files.size(); ++n) {
        src << "    {\"" << o.files[n].first << "\", stream_" << n << "},\n";
    }
    src << "};\n\n";
    if (!hashes.empty()) {
        src << "constexpr PolicyHash script_hashes[] = {\n";
        for (const auto& h : hashes)
            src << "    {Kind::script, \"" << h << "\"},\n";
        src << "};\n\n";
    }
    if (!o.pages.empty()) {
        src << "constexpr PageHashes page_hashes[] = {\n";
        for (const auto& p : o.pages)
            src << "    {\"" << p << "\", {}},\n";
        src << "};\n\n";
    }
    src << "}  // namespace\n\n"
        << "orlith_gui::app::AssetTable " << o.function << "() {\n"
        << "    return {files, " << (hashes.empty() ? "{}" : "script_hashes") << ", "
        << (o.pages.empty() ? "{}" : "page_hashes") << "};\n}\n\n"
        << "}  // namespace " << o.ns << "\n";

    const std::string text = src.str();
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        fail("cannot write " + o.output);
    return 0;
}
