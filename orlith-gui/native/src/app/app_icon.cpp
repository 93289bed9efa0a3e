#include "app/app_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace orlith_gui::app {
namespace {

// The design, in units of a 32-unit square: a dark rounded tile with a small depth ladder,
// green bids to the left, red asks to the right, longest at the top of the book.
constexpr double grid = 32.0;
constexpr double corner_radius = 6.5;
constexpr std::array<int, 6> bar_lengths{13, 11, 9, 7, 5, 3};
constexpr double first_bar_top = 5.0;
constexpr double bar_pitch = 4.0;
constexpr double bar_height = 3.0;
constexpr double bid_right = 15.0;  // the 2-unit gap between the sides is the spread
constexpr double ask_left = 17.0;

struct Rgb {
    double r, g, b;
};
constexpr Rgb tile_colour{0x1b, 0x1f, 0x27};
constexpr Rgb bid_colour{0x2e, 0xc2, 0x71};
constexpr Rgb ask_colour{0xe5, 0x48, 0x4d};

bool in_tile(double x, double y) {
    const double dx = std::max({corner_radius - x, x - (grid - corner_radius), 0.0});
    const double dy = std::max({corner_radius - y, y - (grid - corner_radius), 0.0});
    return dx * dx + dy * dy <= corner_radius * corner_radius;
}

// The bar colour at a point of the grid, or nothing between the bars.
const Rgb* bar_at(double x, double y) {
    for (std::size_t row = 0; row < bar_lengths.size(); ++row) {
        const double top = first_bar_top + bar_pitch * static_cast<double>(row);
        if (y < top || y >= top + bar_height)
            continue;
        const double length = bar_lengths[row];
        if (x >= bid_right - length && x < bid_right)
            return &bid_colour;
        if (x >= ask_left && x < ask_left + length)
            return &ask_colour;
        return nullptr;
    }
    return nullptr;
}

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int side) {
    const auto n = static_cast<std::size_t>(std::max(side, 1));
    std::vector<std::uint8_t> rgba(n * n * 4);
    // Each pixel is the average of samples x samples points of the drawing over its area.
    constexpr int samples = 8;
    const double unit = grid / static_cast<double>(n);
    for (std::size_t py = 0; py < n; ++py) {
        for (std::size_t px = 0; px < n; ++px) {
            double covered = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double x = (static_cast<double>(px) + (sx + 0.5) / samples) * unit;
                    const double y = (static_cast<double>(py) + (sy + 0.5) / samples) * unit;
                    if (!in_tile(x, y))
                        continue;
                    const Rgb* bar = bar_at(x, y);
                    const Rgb& c = bar ? *bar : tile_colour;
                    covered += 1;
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
            }
            const std::size_t i = (py * n + px) * 4;
            if (covered == 0)
                continue;  // fully transparent black
            rgba[i] = channel(r / covered);
            rgba[i + 1] = channel(g / covered);
            rgba[i + 2] = channel(b / covered);
            rgba[i + 3] = channel(255.0 * covered / (samples * samples));
        }
    }
    return rgba;
}

}  // namespace orlith_gui::app
