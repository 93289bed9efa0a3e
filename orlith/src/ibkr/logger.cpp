#include "logger.hpp"

#include "platform/log/log.hpp"

#include <memory>

namespace orlith::ibkr {

spdlog::logger& logger() {
    // Looked up once: the lookup takes a lock, and the forwarders log from many threads.
    static const std::shared_ptr<spdlog::logger> instance = platform::log::get("orlith::ibkr");
    return *instance;
}

}  // namespace orlith::ibkr
