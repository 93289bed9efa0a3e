/*
 * Decodes UTF-8 one sequence at a time: the lead byte fixes the length and the range of the second
 * byte, and each further byte adds six bits. Validation repeats this step until the text ends or a
 * step fails.
 */
#include "platform/log/utf8.hpp"

namespace platform::log {

Utf8Step utf8_step(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t size = 0;
    char32_t cp = 0;
    // The range of the second byte excludes overlong forms, surrogates and values above
    // U+10FFFF; every later byte is a plain continuation byte.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only start overlong
        // forms, and by 0xF5 upwards.
        return {U'\uFFFD', 1, false};
    }
    for (std::size_t k = 1; k < size; ++k) {
        if (pos + k >= text.size()) {
            return {U'\uFFFD', k, false};
        }
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if (next < low || next > high) {
            // The offending byte is not counted, so decoding resumes on it: E2 82 41 gives an
            // invalid step of two bytes, then "A".
            return {U'\uFFFD', k, false};
        }
        cp = (cp << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {cp, size, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto step = utf8_step(text, i);
        if (!step.valid) {
            return false;
        }
        i += step.size;
    }
    return true;
}

}  // namespace platform::log
