#pragma once
// The process-wide log output: one logger per target, all writing through one shared sink
// with the line layout
//   2026-12-20T18:59:02.290034Z  INFO orlith_gui: message
// Every function here is safe to call from any thread.
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform::log {

// Colours stay on unless NO_COLOR holds a non-empty value that is valid UTF-8.
// `no_color` is the variable's raw value, or nullptr when it is unset.
bool colours_wanted(const char* no_color);

// Writes exactly: time stamp (UTC, microseconds), a blank, the level right-aligned in five
// characters, a blank, the target (the logger's name), a colon, a blank, the message, "\n".
// With colours, ANSI escapes surround the time stamp, the level and the target.
//
// The target and the message come from anywhere (broker texts, the page, GLib), so one record
// is always one line and only the formatter's colours reach a terminal: every control
// character (C0 with tab, DEL, C1), the line and paragraph separators and the bidirectional
// embeddings, overrides and isolates are written escaped, "\n", "\r" and "\t" by name and
// the rest as "\u{1b}" (hexadecimal); each ill-formed UTF-8 sequence is written as U+FFFD.
// Everything else, backslashes included, is written as it is.
class LineFormatter final : public spdlog::formatter {
  public:
    explicit LineFormatter(bool colours) : colours_(colours) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

  private:
    bool colours_;
};

// Installs the standard-output sink with the line formatter. It writes nothing below INFO,
// whatever level a logger is given. Fails when a standard-output sink was installed before:
// the process has exactly one.
std::expected<void, std::string> install_stdout(bool colours);

// Extra sinks (tests record lines through these). The formatter of the sink is left as is,
// and so is its level: an extra sink sees every line its logger lets through.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The logger of a target, created on first use; later calls give the same logger. It starts
// at INFO and nothing in the environment changes that. A test may lower it to record DEBUG
// lines through an extra sink; standard output still gets none. The lookup takes a lock, so
// keep the logger rather than calling this for every line.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace platform::log
