// The rendering path per machine: software GL or none means CPU rendering.
#include "rendering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace platform::webhost::detail {
namespace {

// The probe holds either the GL renderer's name or the reason there is no GL, and
// choose_rendering() gets nothing else, so the cases need no graphics hardware.
TEST(RenderingPath, SoftwareOrMissingGlRendersOnTheCpu) {
    using Probe = std::expected<std::string, std::string>;
    // A software renderer counts even when its name is nested in another: the zink row goes to the
    // CPU because of the llvmpipe inside it. The Radeon row mentions LLVM too and still gets the
    // GPU, so that word alone must not decide. An empty name is a successful probe but still falls
    // back to the CPU.
    const std::vector<std::tuple<Probe, bool, std::string>> cases = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", false,
         "rendering on the CPU: GL is the software renderer llvmpipe (LLVM 15.0.6, 256 bits)"},
        {"Gallium 0.4 on softpipe", false, "rendering on the CPU: GL is the software renderer Gallium 0.4 on softpipe"},
        {"Software Rasterizer", false, "rendering on the CPU: GL is the software renderer Software Rasterizer"},
        {"Google SwiftShader", false, "rendering on the CPU: GL is the software renderer Google SwiftShader"},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (LAVAPIPE))", false,
         "rendering on the CPU: GL is the software renderer zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (LAVAPIPE))"},
        {"", false, "rendering on the CPU: GL names no renderer"},
        {std::unexpected(std::string("EGL could not be initialised")), false,
         "rendering on the CPU: no GL (EGL could not be initialised)"},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true,
         "rendering with GPU compositing: GL is Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", true,
         "rendering with GPU compositing: GL is AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", true,
         "rendering with GPU compositing: GL is NVIDIA GeForce GTX 1650/PCIe/SSE2"},
    };
    for (const auto& [probe, gpu, line] : cases) {
        const auto path = choose_rendering(probe);
        EXPECT_EQ(path.gpu, gpu) << line;
        // The line is built from the path alone, so the path has to carry the renderer's name or
        // the error text along with the gpu flag.
        EXPECT_EQ(rendering_line(path), line);
    }
}

}  // namespace
}  // namespace platform::webhost::detail
