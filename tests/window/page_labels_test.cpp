// The page in the launcher's own window (GTK + WebKitGTK on a virtual
// display): after a login and a finished update, in Russian and in English,
// every fixed-width label shows its whole text, because the body text finds a
// face with the metrics the layout was drawn for. Writes window-labels-ru.png
// and window-labels-en.png into the build folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "common/fs.h"
#include "devserver/devserver.h"
#include "platform/runtime_folder.h"
#include "platform/window.h"
#include "support/launcher_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Runs the window's loop until `done` or the deadline; false on time-out.
template <class Done>
bool spinUntil(Done done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    return true;
}

// The value of `script` (an expression giving a text) in the page.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
    struct Call {
        bool done = false;
        std::optional<std::string> value;
    } call;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                if (jsc_value_is_string(v)) {
                    char* s = jsc_value_to_string(v);
                    c->value = s;
                    g_free(s);
                }
                g_object_unref(v);
            }
            c->done = true;
        },
        &call);
    spinUntil([&] { return call.done; }, 10s);
    return call.value;
}

bool snapshot(WebKitWebView* view, const std::string& path) {
    struct Call {
        bool done = false;
        bool written = false;
        std::string path;
    } call{.path = path};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            if (cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                c->written = cairo_surface_write_to_png(s, c->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(s);
            }
            c->done = true;
        },
        &call);
    spinUntil([&] { return call.done; }, 10s);
    return call.written;
}

// Labels drawn in a box of fixed width, each with its text and whether the
// text is wider than the box; and whether the page can reach a Tahoma face.
constexpr const char* kMeasure = R"JS(JSON.stringify({
  phase: state.phase,
  tahoma: (() => {
    const c = document.createElement('canvas').getContext('2d');
    const width = (font) => { c.font = font; return c.measureText('Текущий файл').width; };
    return width('12px Tahoma, monospace') !== width('12px monospace');
  })(),
  labels: [...document.querySelectorAll('.bar .lbl, .f-lbl, .server .meta')].map((e) =>
    ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth })),
}))JS";

TEST(WindowLabels, EveryLabelIsWholeInBothLanguages) {
    // A desktop session has a private runtime folder for the font step; a
    // virtual display started by hand may not.
    testing::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    if (privateRuntimeFolder().empty()) ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // As the launcher does before any other thread starts.
    prepareWindowFonts();

    testing::TempDir client;
    testing::writeFile(client / "bin/game", "#!/bin/sh\n", 0755);
    testing::writeFile(client / "data/world.pak", std::string(200000, 'w'));
    devserver::DevServer service(
        {.listen = "127.0.0.1:0", .clientDir = client.path(), .version = "1", .exe = "bin/game"});
    ASSERT_FALSE(service.start());

    testing::LauncherFixture f("demo:demo");
    f.l.settings().update([&](Config& c) {
        c.server = service.address();
        c.gameDir = f.dir / "game";
    });
    auto created = createWindow(WindowOptions{});
    ASSERT_TRUE(created) << created.error().text();
    auto& host = *created;
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host->window())));
    host->navigate(f.server.pageAddress());

    const char* buildDir = std::getenv("VESK_BUILD_DIR");
    for (std::string lang : {"ru", "en"}) {
        if (lang == "en") evaluate(view, "document.querySelector('[data-lc=en]').click(), ''");
        std::string measured;
        ASSERT_TRUE(spinUntil(
            [&] {
                auto m = evaluate(view, kMeasure);
                measured = m.value_or("");
                return measured.find("\"phase\":\"ready\"") != std::string::npos &&
                       measured.find(lang == "ru" ? "Текущий файл" : "Current file") != std::string::npos;
            },
            60s))
            << "the page did not reach the ready state: " << measured;
        Json m = Json::parse(measured);
        EXPECT_TRUE(m["tahoma"].get<bool>()) << "no Tahoma-metric face reaches the page";
        ASSERT_GE(m["labels"].size(), 5u) << measured;  // two bars, two login labels, the worlds
        for (const auto& label : m["labels"]) {
            EXPECT_FALSE(label["cut"].get<bool>()) << lang << ": \"" << label["text"].get<std::string>() << "\" is cut";
        }
        if (lang == "ru") {
            EXPECT_NE(measured.find("\"2 канала\""), std::string::npos) << measured;
        }
        if (buildDir) {
            EXPECT_TRUE(snapshot(view, joinPath(buildDir, "window-labels-" + lang + ".png")));
        }
    }
    host->destroy();
}

}  // namespace
}  // namespace vesk
