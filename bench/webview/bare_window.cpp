// The application's page in a bare WebKitGTK window of 1100x600, fed by a stand-in for the
// host (standin.js) that emits trades and ladder renders at fixed rates, each in a script run
// of its own as the host used to deliver them. Nothing of the application runs: what this
// window costs is the engine's own figure for the page.
//
//   bench_bare_window --policy always|never --trades N --renders N --seconds S
//   bench_bare_window --render-book N      (N renderBook calls of 500 rows, timed; no feed)
//
// After S seconds it prints the page updates per second (script runs that changed the
// document, counted by counter.js) over the last S - 10 seconds and exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Settings of one run; main overwrites a default only when the matching flag is given with a
// value. A render_book above 0 switches to the timing mode, which sets both rates to 0 and ignores
// seconds.
struct Options {
    std::string policy = "never";
    double trades = 100;
    double renders = 10;
    int seconds = 30;
    int render_book = 0;  // calls to time, instead of the feed
};

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    const std::string file = std::string(PAGE_FOLDER) + path;
    gchar* body = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
        // WebKit copies the error when the request is finished with it, so the local one still has
        // to be freed here. No file contents were allocated on this path.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The type comes from the suffix alone, and whatever is neither .css nor .js goes out as HTML.
    const char* type = path.ends_with(".css") ? "text/css"
                       : path.ends_with(".js") ? "text/javascript"
                                               : "text/html";
    // The stream takes over body and releases it with g_free, so body must not be freed here. The
    // request holds its own reference to the stream, which is why ours is dropped right after.
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
}

// Ends the timing mode: prints the script's final value as text. Success and failure both quit the
// main loop, otherwise a failing script would leave the program waiting for the window to be
// closed.
void print_text(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        gchar* text = jsc_value_to_string(value);
        std::printf("%s\n", text);
        g_free(text);
        g_object_unref(value);
    } else {
        std::printf("no result (%s)\n", error ? error->message : "no value");
        g_clear_error(&error);
    }
    std::fflush(stdout);
    gtk_main_quit();
}

// Ends the feed mode. The finish call has to pair with the asynchronous function call that main
// makes, so print_text cannot serve for both modes.
void print_updates(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        std::printf("page updates/s %.1f\n", jsc_value_to_double(value));
        g_object_unref(value);
    } else {
        std::printf("page updates/s ? (%s)\n", error ? error->message : "no value");
        g_clear_error(&error);
    }
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Reads flags in pairs: an unknown flag is skipped along with its value, and a last flag
    // without a value is ignored. With "--seconds 40 --trades", seconds becomes 40 and trades
    // stays 100.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--policy")
            o.policy = argv[i + 1];
        else if (key == "--trades")
            o.trades = std::atof(argv[i + 1]);
        else if (key == "--renders")
            o.renders = std::atof(argv[i + 1]);
        else if (key == "--seconds")
            o.seconds = std::atoi(argv[i + 1]);
        else if (key == "--render-book")
            o.render_book = std::atoi(argv[i + 1]);
    }
    if (o.render_book > 0)
        o.trades = o.renders = 0;
    gtk_init(&argc, &argv);
    gchar* standin = nullptr;
    if (!g_file_get_contents(STANDIN_SCRIPT, &standin, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot read %s\n", STANDIN_SCRIPT);
        return 1;
    }
    // An ephemeral context keeps no website data on disk, so nothing cached by an earlier run
    // affects this one. The scheme has to be registered before the page is loaded.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(standin, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(standin);
    // The context and the content manager can only be set while the view is constructed, hence
    // g_object_new with properties.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    // Any policy other than "always", a misspelt one included, selects NEVER.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(view), o.policy == "always"
                                                ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    // The rates travel in the query, where scripts in the page can read them; serve never sees
    // them.
    char* uri = g_strdup_printf("bench://localhost/index.html?trades=%g&renders=%g", o.trades, o.renders);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);

    // The timer callbacks are C function pointers, so their lambdas cannot capture; statics carry
    // the view and the script text to them.
    static WebKitWebView* the_view = view;
    if (o.render_book > 0) {
        static std::string timing;
        gchar* source = nullptr;
        if (!g_file_get_contents(RENDER_BOOK_SCRIPT, &source, nullptr, nullptr)) {
            std::fprintf(stderr, "cannot read %s\n", RENDER_BOOK_SCRIPT);
            return 1;
        }
        timing = source;
        g_free(source);
        // 14 and 20 are the lengths of the two markers and must change with them. Both markers
        // have to be present, since replace throws when find returns npos, and only the first
        // occurrence of each is filled in.
        timing.replace(timing.find("__ITERATIONS__"), 14, std::to_string(o.render_book));
        gchar* loop = nullptr;
        if (!g_file_get_contents(TIME_RENDER_BOOK_SCRIPT, &loop, nullptr, nullptr)) {
            std::fprintf(stderr, "cannot read %s\n", TIME_RENDER_BOOK_SCRIPT);
            return 1;
        }
        timing.replace(timing.find("__TIME_RENDER_BOOK__"), 20, loop);
        g_free(loop);
        // A fixed two seconds, not a load event, gives the page time to load before the timed
        // script runs. The timer fires once, and print_text then ends the loop below.
        g_timeout_add_seconds(2, [](gpointer) -> gboolean {
            webkit_web_view_evaluate_javascript(the_view, timing.c_str(), -1, nullptr, nullptr, nullptr,
                                                print_text, nullptr);
            return G_SOURCE_REMOVE;
        }, nullptr);
        gtk_main();
        return 0;
    }
    // The page counts its updates from 10 s on; the figure is read at the end.
    g_timeout_add_seconds(10, [](gpointer) -> gboolean {
        gchar* counter = nullptr;
        if (g_file_get_contents(COUNTER_SCRIPT, &counter, nullptr, nullptr)) {
            webkit_web_view_evaluate_javascript(the_view, counter, -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
            g_free(counter);
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
    // The minimum of 11 keeps the reading after the counter's start at 10 s: "--seconds 30" covers
    // about 20 s of counting, "--seconds 5" is raised to 11 and covers about 1 s.
    g_timeout_add_seconds(static_cast<guint>(std::max(o.seconds, 11)), [](gpointer) -> gboolean {
        // The text is a function body, so it may use return, and if it returns a promise WebKit
        // waits for the outcome before calling print_updates.
        webkit_web_view_call_async_javascript_function(the_view, "return window.__benchRate();", -1,
                                                       nullptr, nullptr, nullptr, nullptr,
                                                       print_updates, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return 0;
}
