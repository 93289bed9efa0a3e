/*
 * Routes GLib's log records and print output into the application's log. forward_glib_logs
 * installs three callbacks once per process; from then on GLib calls write_record for structured
 * records and write_print for printed text, and both end in write_line, which picks the logger by
 * target.
 */
#include "glib_log.hpp"

#include "platform/log/log.hpp"

#include <glib.h>

#include <atomic>
#include <optional>

namespace orlith_gui::app {
namespace {

std::optional<spdlog::level::level_enum> level_of(GLogLevelFlags flags) {
    // The flags are a bit mask that may carry more than the level, so bits are tested rather than
    // compared, the most severe first.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return spdlog::level::err;
    }
    if (flags & G_LOG_LEVEL_WARNING) {
        return spdlog::level::warn;
    }
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return spdlog::level::info;
    }
    return std::nullopt;
}

// The view borrows GLib's memory and must not be kept beyond the writer call.
std::string_view field_text(const GLogField& field) {
    if (field.value == nullptr) {
        return {};
    }
    const auto* text = static_cast<const char*>(field.value);
    // A negative length marks text that ends with a NUL; otherwise the length counts and a NUL
    // need not be there.
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

void write_line(std::string_view target, spdlog::level::level_enum level, std::string_view text) {
    // The text goes in as an argument, so braces in it are not read as a format.
    platform::log::get(target)->log(level, "{}", text);
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                              gpointer /*user_data*/) {
    // Debug records reach a writer too: the limit is applied here, before any lookup.
    const auto level = level_of(flags);
    if (!level) {
        return G_LOG_WRITER_HANDLED;
    }
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN") {
            domain = field_text(fields[i]);
        } else if (key == "MESSAGE") {
            message = field_text(fields[i]);
        }
    }
    write_line(domain.empty() ? kGlibTarget : domain, *level, message);
    return G_LOG_WRITER_HANDLED;
}

void write_print(spdlog::level::level_enum level, const gchar* text) {
    std::string_view line = text != nullptr ? text : "";
    // Only one line break goes: "a\n" logs "a", and a lone "\n" logs nothing.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (!line.empty()) {
        write_line(kGlibTarget, level, line);
    }
}

}  // namespace

std::expected<void, std::string> forward_glib_logs() {
    static std::atomic_flag installed = ATOMIC_FLAG_INIT;
    // Set before the installation and never cleared, so of several callers just one gets past.
    if (installed.test_and_set()) {
        return std::unexpected(std::string("the GLib log bridge was already installed"));
    }
    g_log_set_writer_func(write_record, nullptr, nullptr);
    g_set_print_handler([](const gchar* text) { write_print(spdlog::level::info, text); });
    g_set_printerr_handler([](const gchar* text) { write_print(spdlog::level::warn, text); });
    return {};
}

}  // namespace orlith_gui::app
