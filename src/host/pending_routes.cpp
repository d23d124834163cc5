// Temporary: routes whose subsystems are still being built answer that they
// are not available yet. Each owner removes its handler from here.
#include "host/api.h"
#include "host/launcher.h"

namespace vesk {
namespace {
void pending(httplib::Response& res) { reply(res, Json{{"ok", false}, {"message", "not available yet"}}); }
}  // namespace

void launcher::apiUpdate(const httplib::Request&, httplib::Response& res) { pending(res); }
void launcher::apiProgress(const httplib::Request&, httplib::Response& res) { pending(res); }

}  // namespace vesk
