#pragma once
// Strict UTF-8 reading: validation for texts from the environment and the command line that
// must be valid Unicode text before they are used, and a step decoder for writers that must
// pass any bytes on as valid text.
#include <cstddef>
#include <string_view>

namespace platform::log {

// One step through a text: the code point at a position and the number of bytes it takes.
// An ill-formed sequence is one step of its maximal subpart (at least one byte) with
// `valid` false and U+FFFD as its code point, so a writer replaces it the way Unicode
// recommends.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t size = 0;
    bool valid = false;
};

// The step at `pos`, which must be inside `text`. Overlong forms, surrogates and anything
// above U+10FFFF are ill-formed.
Utf8Step utf8_step(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8: no stray continuation bytes, no truncated sequences,
// no overlong forms, no surrogates and nothing above U+10FFFF. The empty text is valid.
bool is_valid_utf8(std::string_view text);

}  // namespace platform::log
