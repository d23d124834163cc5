// The window host on Linux: a GTK 3 top-level window whose client area is a
// WebKitGTK view, built as a module of its own that the launcher loads only
// when it shows a window. The loop is gtk_main on the thread that created the window;
// other threads reach it through idle callbacks on the default main context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "platform/window.h"

namespace vesk {
namespace {

// Floor division, so a screen narrower than the window still centres exactly.
int halfRoundedDown(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

class GtkWindowHost final : public WindowHost {
public:
    explicit GtkWindowHost(const WindowOptions& o) : options_(o) {
        view_ = webkit_web_view_new();
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
        webkit_settings_set_enable_developer_extras(settings, o.debug);
        if (!o.debug) g_signal_connect(view_, "context-menu", G_CALLBACK(noContextMenu), nullptr);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
        gtk_window_set_icon_name(GTK_WINDOW(window_), "vesk-launcher");
        // GTK sizes the client area; until the frame is known the client area
        // gets the whole outer size, and placeFrame() takes the frame off.
        gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
        if (o.centre) gtk_window_move(GTK_WINDOW(window_), originX(), originY());
        gtk_container_add(GTK_CONTAINER(window_), view_);

        g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
        g_signal_connect(window_, "property-notify-event", G_CALLBACK(onConfigure), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);

        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }

    ~GtkWindowHost() override { destroy(); }

    void navigate(const std::string& url) override {
        if (view_) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str());
    }

    void run() override {
        if (window_) gtk_main();
    }

    void dispatch(std::function<void()> fn) override {
        // Idle sources of one priority run in the order they were added.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void* window() override { return window_; }

    void terminate() override { gtk_main_quit(); }

    void minimize() override {
        if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    }

    void raise() override {
        if (window_) gtk_window_present(GTK_WINDOW(window_));
    }

    void destroy() override {
        if (window_) gtk_widget_destroy(window_);  // clears window_ through onDestroy
    }

private:
    int originX() const { return screen().x + halfRoundedDown(screen().width - options_.width); }
    int originY() const { return screen().y + halfRoundedDown(screen().height - options_.height); }

    static GdkRectangle screen() {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        GdkRectangle r{0, 0, 0, 0};
        if (monitor) gdk_monitor_get_geometry(monitor, &r);
        return r;
    }

    // Once the window manager has framed the window, shrink the client area by
    // the frame so the outer size is the one asked for, and put the frame's
    // corner back where centring wants it. Done once: later the user sizes it.
    void placeFrame() {
        GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (framed_ || !gdk) return;
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        const int dw = frame.width - gdk_window_get_width(gdk);
        const int dh = frame.height - gdk_window_get_height(gdk);
        if (dw <= 0 && dh <= 0) return;
        framed_ = true;
        gtk_window_resize(GTK_WINDOW(window_), options_.width - dw, options_.height - dh);
        if (options_.centre) gtk_window_move(GTK_WINDOW(window_), originX(), originY());
    }

    static gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    static gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkWindowHost*>(self)->placeFrame();
        return FALSE;
    }

    static void onActive(GtkWidget* w, GParamSpec*, gpointer self) {
        auto* host = static_cast<GtkWindowHost*>(self);
        if (host->view_ && gtk_window_is_active(GTK_WINDOW(w))) gtk_widget_grab_focus(host->view_);
    }

    // Closing through the frame (or destroy()) ends the loop.
    static void onDestroy(GtkWidget*, gpointer self) {
        auto* host = static_cast<GtkWindowHost*>(self);
        const bool running = host->window_ && gtk_main_level() > 0;
        host->window_ = nullptr;
        host->view_ = nullptr;
        if (running) gtk_main_quit();
    }

    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    bool framed_ = false;
};

std::string displayProblem() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return "no display (is DISPLAY set?)";
    const char* name = gdk_get_display_arg_name();
    return std::string("cannot open display ") + (name ? name : x11 && *x11 ? x11 : wayland);
}

}  // namespace

}  // namespace vesk

// The module's one entry point (see window_module.cpp).
extern "C" __attribute__((visibility("default"))) vesk::Result<std::unique_ptr<vesk::WindowHost>> vesk_window_create(
    const vesk::WindowOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) return vesk::fail(vesk::displayProblem());
    return std::make_unique<vesk::GtkWindowHost>(options);
}
