// Build-time writer of the packaged icon files, each drawn at its own size from the one icon
// drawing (app/app_icon.hpp):
//
//   make_icons --png SIDE=FILE ... --ico FILE
//
// Every --png writes a PNG of that side; --ico writes one ICO holding an image of every side
// given: 32-bit bitmaps below 256, PNG at 256 (the two forms every ICO reader takes). The output
// depends on nothing but the drawing, so the same build writes the same bytes.
#include "app/app_icon.hpp"

#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "make_icons: %s\n", message.c_str());
    std::exit(1);
}

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(Bytes& out, std::uint32_t v) {
    put_le16(out, v & 0xffff);
    put_le16(out, v >> 16);
}

void png_chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG, no filtering, no ancillary chunks.
Bytes encode_png(int side, const Bytes& rgba) {
    const auto n = static_cast<std::size_t>(side);
    Bytes raw;
    raw.reserve(n * (n * 4 + 1));
    for (std::size_t y = 0; y < n; ++y) {
        raw.push_back(0);  // filter type None
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * n * 4),
                   rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * n * 4));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK)
        fail("zlib could not compress the image");
    packed.resize(packed_size);

    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put_be32(header, static_cast<std::uint32_t>(side));
    put_be32(header, static_cast<std::uint32_t>(side));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// The ICO form of a small image: a BITMAPINFOHEADER of twice the height (image plus mask),
// BGRA rows bottom to top, then the 1-bit mask, all clear (the alpha channel rules).
Bytes encode_ico_bitmap(int side, const Bytes& rgba) {
    const auto n = static_cast<std::size_t>(side);
    const std::size_t mask_row = (n + 31) / 32 * 4;
    Bytes out;
    put_le32(out, 40);
    put_le32(out, static_cast<std::uint32_t>(side));
    put_le32(out, static_cast<std::uint32_t>(side * 2));
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, 0);   // no compression
    put_le32(out, static_cast<std::uint32_t>(n * n * 4 + n * mask_row));
    for (int i = 0; i < 4; ++i)
        put_le32(out, 0);  // resolution and palette: unused
    for (std::size_t row = n; row-- > 0;) {
        for (std::size_t x = 0; x < n; ++x) {
            const std::uint8_t* p = rgba.data() + (row * n + x) * 4;
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    out.insert(out.end(), n * mask_row, 0);
    return out;
}

Bytes encode_ico(const std::vector<int>& sides) {
    std::vector<Bytes> images;
    for (int side : sides) {
        const auto rgba = orlith_gui::app::draw_app_icon(side);
        images.push_back(side >= 256 ? encode_png(side, rgba) : encode_ico_bitmap(side, rgba));
    }
    Bytes out;
    put_le16(out, 0);
    put_le16(out, 1);  // an icon, not a cursor
    put_le16(out, static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int side = sides[i];
        out.push_back(static_cast<std::uint8_t>(side >= 256 ? 0 : side));  // 0 stands for 256
        out.push_back(static_cast<std::uint8_t>(side >= 256 ? 0 : side));
        out.push_back(0);  // no palette
        out.push_back(0);
        put_le16(out, 1);
        put_le16(out, 32);
        put_le32(out, static_cast<std::uint32_t>(images[i].size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<int, std::string>> pngs;
    std::string ico;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc)
            fail("missing value after " + std::string(flag));
        const std::string_view value = argv[++i];
        if (flag == "--png") {
            const auto eq = value.find('=');
            int side = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + eq, side);
            if (eq == std::string_view::npos || error != std::errc{} || end != value.data() + eq ||
                side < 1 || side > 256)
                fail("--png wants SIDE=FILE with a side of 1 to 256, not " + std::string(value));
            pngs.emplace_back(side, std::string(value.substr(eq + 1)));
        } else if (flag == "--ico") {
            ico = value;
        } else {
            fail("unknown option " + std::string(flag));
        }
    }
    if (pngs.empty())
        fail("no --png given");
    std::vector<int> sides;
    for (const auto& [side, path] : pngs) {
        write_file(path, encode_png(side, orlith_gui::app::draw_app_icon(side)));
        sides.push_back(side);
    }
    if (!ico.empty())
        write_file(ico, encode_ico(sides));
}
