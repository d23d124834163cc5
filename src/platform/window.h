#pragma once
// The launcher window: a native top-level window whose client area is a
// browser view showing the page. The host behind this interface is GTK 3 with
// WebKitGTK here and WebView2 on Windows.
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace vesk {

struct WindowOptions {
    std::string title = "Vesk Quorvane";
    int width = 1000;  // outer size, frame included
    int height = 680;
    bool centre = true;  // on the primary screen
    bool debug = false;  // developer tools and the default context menu
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void navigate(const std::string& url) = 0;
    // Runs the message loop on the creating thread until terminate() or the window closes.
    virtual void run() = 0;
    // Safe from any thread: queues `fn` to run on the window thread, in order, once.
    virtual void dispatch(std::function<void()> fn) = 0;
    // The native top-level window (a GtkWindow* here, an HWND on Windows).
    virtual void* window() = 0;
    // The rest run on the window thread only (from other threads, through dispatch).
    // Ends the message loop.
    virtual void terminate() = 0;
    // Iconifies the window; the loop and the page go on.
    virtual void minimize() = 0;
    // Restores the window if iconified and brings it to the front.
    virtual void raise() = 0;
    // Closes the window and releases it and its view.
    virtual void destroy() = 0;
};

// Creates and shows the window with its view, or says why it could not, in
// the words of the fatal message (no display to open; no WebView2 runtime).
// A window the user closes while it starts comes back as a host whose run()
// returns at once.
Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options);

// Shows the player why the window could not be created, where a GUI program
// has no standard error anyone reads (a message box on Windows; nothing here,
// where the terminal or the desktop session keeps standard error). Returns
// once the player has seen it.
void showStartFailure(const std::string& reason);

// Lets the view find a face with the metrics the page is laid out for. It may
// change the environment, so it runs before any other thread starts.
void prepareWindowFonts();

}  // namespace vesk
