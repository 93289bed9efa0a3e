#pragma once
// The one drawing of Velmora's icon: the window icon and the packaged icon files are all drawn
// from it, each at its own size.
#include <cstdint>
#include <vector>

namespace orlith_gui::app {

// The icon drawn at side x side pixels: RGBA, 8 bits per channel, not premultiplied, rows top
// to bottom. The design sits on a 32-unit grid, so 32 and its multiples come out with crisp
// bar edges; other sizes are anti-aliased by coverage. side must be at least 1.
std::vector<std::uint8_t> draw_app_icon(int side);

// The side of the window icon.
inline constexpr int window_icon_side = 32;

}  // namespace orlith_gui::app
