// The GL renderer of the display, through EGL. Apart from webkitgtk.cpp, because the X11
// headers that it needs define names (Status) that the host's interface uses.
#include "gl_probe.hpp"

#include <EGL/egl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace platform::webhost::detail {

// The GL_RENDERER of an OpenGL ES context on the display's EGL, or why there is none. The
// display's EGL is let go again before the web view takes it up.
std::expected<std::string, std::string> gl_renderer() {
    GdkDisplay* display = gdk_display_get_default();
    EGLDisplay egl = EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(gdk_x11_display_get_xdisplay(display)));
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(gdk_wayland_display_get_wl_display(display)));
#endif
    if (egl == EGL_NO_DISPLAY)
        return std::unexpected(std::string("no EGL display"));
    if (!eglInitialize(egl, nullptr, nullptr))
        return std::unexpected(std::string("EGL could not be initialised"));
    std::expected<std::string, std::string> out = std::unexpected(std::string("no OpenGL ES 2 context"));
    const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_ES2_BIT, EGL_NONE};
    const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint surface_wanted[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(egl, config_wanted, &config, 1, &configs) &&
        configs > 0) {
        EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_wanted);
        EGLSurface surface = eglCreatePbufferSurface(egl, config, surface_wanted);
        using GetString = const unsigned char* (*)(unsigned int);
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && get_string &&
            eglMakeCurrent(egl, surface, surface, context)) {
            constexpr unsigned int renderer = 0x1F01;  // GL_RENDERER
            const unsigned char* name = get_string(renderer);
            out = std::string(name ? reinterpret_cast<const char*>(name) : "");
            eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(egl, surface);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(egl, context);
    }
    eglTerminate(egl);
    eglReleaseThread();
    return out;
}

}  // namespace platform::webhost::detail
