/*
 * Turns each log record into one escaped line and fans it out to the installed sinks. Every logger
 * from get() writes to a single distributing sink held in the registry, so a sink attached later
 * also reaches loggers handed out earlier. The line layout belongs to the standard output sink
 * alone; sinks passed to add_sink keep their own. The registry's mutex guards the logger map and
 * the installed flag, while the distributing sink locks its own list.
 */
#include "platform/log/log.hpp"

#include "platform/log/utf8.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

namespace platform::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

// Each result is five characters wide, so the targets line up. Critical shares the word ERROR, and
// a level outside the list yields blanks.
std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return " INFO";
        case spdlog::level::warn:
            return " WARN";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "ERROR";
        default:
            return "     ";
    }
}

std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "\x1b[35m";
        case spdlog::level::debug:
            return "\x1b[34m";
        case spdlog::level::info:
            return "\x1b[32m";
        case spdlog::level::warn:
            return "\x1b[33m";
        default:
            return "\x1b[31m";
    }
}

void append(spdlog::memory_buf_t& dest, std::string_view s) {
    dest.append(s.data(), s.data() + s.size());
}

bool must_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_escape(spdlog::memory_buf_t& dest, char32_t cp) {
    switch (cp) {
        case U'\n':
            return append(dest, "\\n");
        case U'\r':
            return append(dest, "\\r");
        case U'\t':
            return append(dest, "\\t");
        default:
            break;
    }
    // The longest escape needed here, for U+2069, takes eight characters and a terminator, so the
    // buffer cannot truncate it.
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    append(dest, std::string_view(buf, static_cast<std::size_t>(n)));
}

// Appends `text` as the layout requires (see LineFormatter); plain runs are copied whole.
void append_escaped(spdlog::memory_buf_t& dest, std::string_view text) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t plain = 0;  // start of the run not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII needs no decoding. 0x7F is left out of this shortcut because DEL has to
        // be escaped.
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        const auto step = utf8_step(text, i);
        if (step.valid && !must_escape(step.code_point)) {
            i += step.size;
            continue;
        }
        append(dest, text.substr(plain, i - plain));
        if (step.valid) {
            append_escape(dest, step.code_point);
        } else {
            append(dest, kReplacement);
        }
        // A step is at least one byte even when ill-formed, so the loop always advances.
        i += step.size;
        plain = i;
    }
    append(dest, text.substr(plain));
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC; the microseconds are truncated, never rounded up.
std::size_t format_stamp(spdlog::log_clock::time_point time, char (&out)[32]) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
    // Rounding down rather than towards zero keeps the remainder within 0 to 999999 for times
    // before 1970 too: -1 microsecond becomes second -1 and 999999 microseconds.
    const auto secs = floor<seconds>(since_epoch);
    const auto micros = (since_epoch - secs).count();
    const auto t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int n = std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, static_cast<int>(micros));
    // snprintf reports the length it wanted, which may exceed the buffer, so the result is capped
    // at the 31 characters that fit. A four-digit year gives 27.
    return n > 0 ? std::min(static_cast<std::size_t>(n), sizeof out - 1) : 0;
}

// Loggers are kept here rather than in spdlog's registry, so that spdlog's global calls
// (set_level, set_pattern) cannot change their level or the line layout.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    // The transparent comparison lets get() search with a string_view without building a string
    // first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool stdout_installed = false;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: loggers are used until exit
    return *r;
}

}  // namespace

bool colours_wanted(const char* no_color) {
    if (no_color == nullptr || *no_color == '\0') {
        return true;
    }
    // A value such as "1" turns colours off; one holding a lone 0xFF byte is ill-formed and leaves
    // them on.
    return !is_valid_utf8(no_color);
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    char stamp_buf[32];
    // The call fills the buffer while giving the view its length, so the view must not be read
    // before this line is done.
    const std::string_view stamp(stamp_buf, format_stamp(msg.time, stamp_buf));
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (colours_) {
        append(dest, kDim);
        append(dest, stamp);
        append(dest, kReset);
        append(dest, " ");
        append(dest, level_colour(msg.level));
        append(dest, level_text(msg.level));
        append(dest, kReset);
        append(dest, " ");
        append(dest, kDim);
        append_escaped(dest, target);
        append(dest, ":");
        append(dest, kReset);
    } else {
        append(dest, stamp);
        append(dest, " ");
        append(dest, level_text(msg.level));
        append(dest, " ");
        append_escaped(dest, target);
        append(dest, ":");
    }
    append(dest, " ");
    append_escaped(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    append(dest, "\n");
}

// spdlog clones a formatter when several sinks need one each; the copy has to carry the colour
// choice along.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>(colours_);
}

std::expected<void, std::string> install_stdout(bool colours) {
    auto& r = registry();
    // The check and the setting of the flag share one lock, so of two simultaneous calls exactly
    // one installs a sink and the other gets the error.
    std::lock_guard lock(r.mutex);
    if (r.stdout_installed) {
        return std::unexpected(std::string("a log sink for standard output was already installed"));
    }
    // The sink flushes after every line, so lines are never lost when the process ends.
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    // Formatter and level are set before the sink is attached, because existing loggers may write
    // through it from that moment on.
    sink->set_formatter(std::make_unique<LineFormatter>(colours));
    sink->set_level(spdlog::level::info);
    r.dist->add_sink(std::move(sink));
    r.stdout_installed = true;
    return {};
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    registry().dist->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    registry().dist->remove_sink(sink);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    // Held across lookup and insertion, so two threads asking for the same new target receive the
    // same logger.
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) {
        return it->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.dist);
    logger->set_level(spdlog::level::info);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

}  // namespace platform::log
