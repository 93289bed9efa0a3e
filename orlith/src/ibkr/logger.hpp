#pragma once
#include <spdlog/logger.h>

namespace orlith::ibkr {

// The logger of every line of this module, target "orlith::ibkr".
spdlog::logger& logger();

}  // namespace orlith::ibkr
