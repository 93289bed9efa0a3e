#include "app/app_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace orlith_gui::app {
namespace {

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba tile{0x1b, 0x1f, 0x27, 255};
constexpr Rgba bid{0x2e, 0xc2, 0x71, 255};
constexpr Rgba ask{0xe5, 0x48, 0x4d, 255};

struct Image {
    int side;
    std::vector<std::uint8_t> rgba;
    // The pixel under the point (x, y) of the 32-unit design.
    Rgba at_unit(double x, double y) const {
        const auto px = static_cast<std::size_t>(x * side / 32.0);
        const auto py = static_cast<std::size_t>(y * side / 32.0);
        const std::size_t i = (py * static_cast<std::size_t>(side) + px) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// The window icon's side and the packaged ones: multiples of the design's 32-unit grid.
TEST(AppIcon, EverySideIsTheSameDesignDrawnAtThatSizeWithSharpBarsAndAOnePixelEdge) {
    for (int side : {32, 64, 128, 256}) {
        SCOPED_TRACE(side);
        const Image image{side, draw_app_icon(side)};
        ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(side * side * 4));
        // Transparent outside the rounded tile, the tile's colour in the spread gap, the
        // longest bars at the top and the shortest at the bottom.
        EXPECT_EQ(image.at_unit(0.2, 0.2)[3], 0);
        EXPECT_EQ(image.at_unit(31.8, 31.8)[3], 0);
        EXPECT_EQ(image.at_unit(16, 16), tile);
        EXPECT_EQ(image.at_unit(3, 6.5), bid);
        EXPECT_EQ(image.at_unit(29, 6.5), ask);
        EXPECT_EQ(image.at_unit(3, 26.5), tile);
        EXPECT_EQ(image.at_unit(13.5, 26.5), bid);
        EXPECT_EQ(image.at_unit(17.5, 26.5), ask);

        // Drawn, not scaled: a smoothly scaled copy would blend the bar colours into the tile
        // and a pixel-repeated one would have corners in steps of many pixels. Every opaque
        // pixel is one of the three colours, and the partly covered pixels of the corners
        // form a band one pixel wide (well under 2 per pixel of side).
        std::set<Rgba> opaque;
        int partial = 0;
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            const Rgba p{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
            if (p[3] == 255)
                opaque.insert(p);
            else if (p[3] != 0)
                ++partial;
        }
        EXPECT_EQ(opaque, (std::set<Rgba>{tile, bid, ask}));
        EXPECT_GT(partial, 0);
        EXPECT_LT(partial, 2 * side);
    }
}

}  // namespace
}  // namespace orlith_gui::app
