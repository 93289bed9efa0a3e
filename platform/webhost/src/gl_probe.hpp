#pragma once
#include <expected>
#include <string>

namespace platform::webhost::detail {

// The GL_RENDERER text of an OpenGL ES context on GDK's default display (X11 or Wayland), or
// why there is none. Main thread, after GTK is initialised; EGL is let go again before the
// web view takes it up.
std::expected<std::string, std::string> gl_renderer();

}  // namespace platform::webhost::detail
