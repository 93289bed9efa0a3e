#pragma once
// The command-line form of the options record, on CLI11.
#include "orlith/args.hpp"

#include <CLI/CLI.hpp>

#include <expected>
#include <memory>
#include <string>

namespace orlith::args {

// A fresh command description of the options (name "orlith", the automatic -h/--help, no
// version). Each call gives an equal description.
std::unique_ptr<CLI::App> args_command();

// Reads the record from a command that has parsed successfully, by the argument ids
// "symbol", "host", "port", "client_id", "ibkr_rows" and "depth". Options not given take
// their defaults through the same value rules. Fails with "the following required argument
// was not provided: <id>" when an option has neither a value nor a default.
std::expected<Args, std::string> read_args(const CLI::App& parsed);

}  // namespace orlith::args
