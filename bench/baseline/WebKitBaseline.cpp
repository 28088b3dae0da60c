// The baseline of the browser benchmark: a bare WebKitGTK program that shows the same pages the
// same way, without anything of ours: GTK started at once, one GtkWindow with a WebKitWebView per
// page, GTK's own event handling.
//
// Usage: WebKitBaseline COUNT default|never BASE_URL; prints the report line of WebPageLayout.h.

#include "WebPageLayout.h"

#include "platform/EmbeddedWebView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace
{

std::uint64_t webKitPssKb()
{
    std::uint64_t total = 0;
    for (pid_t pid : Platform::WebEngineProcesses())
        total += Platform::Test::ProcessPssKb(pid);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 1;
    int count = std::atoi(argv[1]);
    bool acceleration = std::strcmp(argv[2], "default") == 0;
    Display* screen = XOpenDisplay(nullptr);
    if (!screen)
        return 2;
    std::vector<WebPageBench::Page> pages = WebPageBench::Pages(count, argv[3]);
    std::uint64_t before = Platform::Test::ProcessPssKb(getpid());
    auto start = std::chrono::steady_clock::now();

    gtk_disable_setlocale();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return 3;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    for (const WebPageBench::Page& page : pages)
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), WebPageBench::kWidth, WebPageBench::kHeight);
        gtk_window_move(GTK_WINDOW(window), page.x, page.y);
        WebKitSettings* settings = webkit_settings_new();
        if (!acceleration)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        GtkWidget* view =
            GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
        g_object_unref(settings);
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.url.c_str());
        gtk_widget_show_all(window);
    }
    // Wakes the loop regularly so the screen is looked at.
    g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    auto limit = start + std::chrono::seconds(30);
    while (!WebPageBench::AllPainted(screen, pages))
    {
        if (std::chrono::steady_clock::now() > limit)
            return 4;
        g_main_context_iteration(nullptr, TRUE);
    }
    double paintMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    WebPageBench::Report(paintMs, webKitPssKb(), before);
    _exit(0); // tearing GTK and WebKit down is not measured
}
