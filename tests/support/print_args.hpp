/*
 * Prints an Args value field by field in GoogleTest failures.
 */
#pragma once
// Readable failure messages for the options record.
#include "orlith/args.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace orlith::args {

// Found by argument-dependent lookup, so it belongs in the namespace of Args; a missing symbol
// prints as absent without quotes.
inline void PrintTo(const Args& a, std::ostream* os) {
    *os << "{symbol " << (a.symbol ? testing::PrintToString(*a.symbol) : "absent") << ", host "
        << testing::PrintToString(a.host) << ", port " << a.port << ", client_id " << a.client_id
        << ", ibkr_rows " << a.ibkr_rows << ", depth " << a.depth << "}";
}

}  // namespace orlith::args
