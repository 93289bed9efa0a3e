#pragma once
#include "platform/log/log.hpp"

#include <memory>

namespace platform::tws::detail {

// Never destroyed: sessions may still be winding down on the pool while the process exits.
inline spdlog::logger& logger() {
    static const auto* const instance = new std::shared_ptr<spdlog::logger>(platform::log::get("platform::tws"));
    return **instance;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace platform::tws::detail
