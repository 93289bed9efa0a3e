#pragma once
// Strict UTF-8 validation, for texts from the environment and the command line that must be
// valid Unicode text before they are used.
#include <string_view>

namespace platform::log {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no truncated sequences,
// no overlong forms, no surrogates and nothing above U+10FFFF. The empty text is valid.
bool is_valid_utf8(std::string_view text);

}  // namespace platform::log
