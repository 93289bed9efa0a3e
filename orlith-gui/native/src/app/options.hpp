#pragma once
// The options step of start-up: the command line read into the options record, with the
// silent fallback. Apart from the rest of start-up so that it builds on its own (the fuzz
// target of the argument reading links it without the host).
#include "orlith/args.hpp"

#include <span>
#include <string>

namespace orlith_gui::app {

// The record used when the command line does not parse: no symbol, every option at its
// default.
orlith::args::Args fallback_args();

// Options from the process's words (the first is the program name; none at all is allowed).
// Any parse error, a help request included, is dropped without a word printed or logged, and
// the result is then fallback_args(): a symbol given with a faulty option is lost too.
orlith::args::Args read_options(std::span<const std::string> words);

}  // namespace orlith_gui::app
