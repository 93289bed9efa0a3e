// Coverage for fuzz targets built with g++ and linked with clang's libFuzzer runtime.
// g++ instruments basic blocks with -fsanitize-coverage=trace-pc, a callback that this
// libFuzzer no longer follows; scripts/test-fuzz.sh renames the callback in the g++ objects
// to velmora_cov_trace_pc, which counts each block (by its address, hashed) in a table of
// inline 8-bit counters handed to libFuzzer at start. g++'s trace-cmp also emits hooks for
// floating-point comparisons, which libFuzzer lacks; they carry nothing a target needs.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
}

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
std::uint8_t counters[kCounters];
std::uintptr_t pcs[2 * kCounters];  // (pc, flags) per counter; the "pc" is the slot's number

__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < kCounters; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * kCounters);
}

}  // namespace

extern "C" {
__attribute__((no_sanitize_address, no_sanitize_undefined)) void velmora_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    auto& counter = counters[(pc ^ (pc >> 16)) & (kCounters - 1)];
    counter = static_cast<std::uint8_t>(counter + 1);
}
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
