#pragma once
// The one spelling of a stock symbol that a run is started with, whether it came from the
// command line or from the page.
#include <string>
#include <string_view>

namespace orlith_gui {

// `text` without leading and trailing white space (the Unicode White_Space property), then in
// upper case by the full, locale-independent Unicode mapping (so "straße" becomes "STRASSE").
// Bytes that are not well-formed UTF-8 are kept as they are. Empty when nothing is left.
std::string normalize_symbol(std::string_view text);

}  // namespace orlith_gui
