#pragma once
// How the web view draws, chosen per machine: compositing through the GPU where GL is done by
// hardware, the engine's own CPU rendering where GL is a software rasteriser or missing.
// Compositing every frame through a software GL costs several times the CPU of drawing on the
// CPU directly, and a third more memory in the web process.
#include <expected>
#include <string>
#include <string_view>

namespace platform::webhost::detail {

struct RenderingPath {
    bool gpu = false;
    std::string reason;  // for the log: what was found
};

// True for the renderer names of software GL implementations (Mesa's llvmpipe, softpipe and
// swrast, lavapipe, SwiftShader, Microsoft's WARP-style "Software Rasterizer").
bool software_renderer(std::string_view gl_renderer);

// `gl_renderer`: the GL_RENDERER text of a context on the window's display, or why there is
// none.
RenderingPath choose_rendering(const std::expected<std::string, std::string>& gl_renderer);

// The start-up line that names the choice and its reason.
std::string rendering_line(const RenderingPath& path);

}  // namespace platform::webhost::detail
