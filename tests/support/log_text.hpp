/*
 * Goes through the text line by line and swaps a leading time stamp for a fixed word, so that the
 * time of a run does not affect a comparison. Stamps further along a line stay as they are.
 */
#pragma once
// Log output as text that tests can compare exactly: each line's time stamp, when it has the
// layout "YYYY-MM-DDTHH:MM:SS.ffffffZ", becomes "<time>".
#include <string>
#include <string_view>

namespace test_support {

// Checks only the layout at the start of s, not the ranges: 9999-99-99T99:99:99.999999Z passes,
// whatever follows it.
inline bool is_stamp(std::string_view s) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (s.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (shape[i] == 'd' ? !digit : s[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

inline std::string mask_stamps(std::string_view out) {
    constexpr std::string_view dim = "\x1b[2m";
    // Must equal the length of shape in is_stamp: 10 for the date, 17 for the rest.
    constexpr std::size_t stamp_size = 27;
    std::string masked;
    while (!out.empty()) {
        const auto end = out.find('\n');
        std::string_view line = out.substr(0, end == std::string_view::npos ? out.size() : end + 1);
        out.remove_prefix(line.size());
        if (line.starts_with(dim)) {
            masked += dim;
            line.remove_prefix(dim.size());
        }
        if (is_stamp(line)) {
            masked += "<time>";
            line.remove_prefix(stamp_size);
        }
        masked += line;
    }
    return masked;
}

}  // namespace test_support
