/*
 * Decides from the GL_RENDERER text whether web views composite through the GPU, and words the
 * reason for the log. choose_rendering rules out missing GL, then an empty name, then a known
 * software renderer; what is left gives gpu = true.
 */
#include "rendering.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::webhost::detail {

bool software_renderer(std::string_view gl_renderer) {
    std::string lower(gl_renderer);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array markers{"llvmpipe", "softpipe", "swrast", "lavapipe", "swiftshader",
                                 "software rasterizer"};
    // Matches anywhere in the lowered text, so "Mesa llvmpipe" counts as software; the markers
    // must therefore be lower-case.
    return std::ranges::any_of(markers, [&](const char* m) { return lower.contains(m); });
}

RenderingPath choose_rendering(const std::expected<std::string, std::string>& gl_renderer) {
    if (!gl_renderer)
        return {false, fmt::format("no GL ({})", gl_renderer.error())};
    if (gl_renderer->empty())
        return {false, "GL names no renderer"};
    if (software_renderer(*gl_renderer))
        return {false, fmt::format("GL is the software renderer {}", *gl_renderer)};
    return {true, fmt::format("GL is {}", *gl_renderer)};
}

std::string rendering_line(const RenderingPath& path) {
    return fmt::format("{}: {}", path.gpu ? "rendering with GPU compositing" : "rendering on the CPU",
                       path.reason);
}

}  // namespace platform::webhost::detail
